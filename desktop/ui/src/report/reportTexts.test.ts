import { describe, expect, it } from 'vitest'
import { cutDescription, fileNameOf, isVideoPath, megabytes, resultToast } from './reportTexts'

describe('cutDescription', () => {
  it('keeps the first 1,000 units and never splits a surrogate pair', () => {
    expect(cutDescription('a'.repeat(1_200))).toHaveLength(1_000)
    expect(cutDescription('a'.repeat(999))).toHaveLength(999)
    const split = 'a'.repeat(999) + '😀' + 'b'
    expect(cutDescription(split)).toBe('a'.repeat(999))
    const whole = 'a'.repeat(998) + '😀' + 'b'
    expect(cutDescription(whole)).toBe('a'.repeat(998) + '😀')
  })
})

describe('attachment names and sizes', () => {
  it.each([
    ['C:\\Users\\me\\clip.MOV', 'clip.MOV', true],
    ['/home/me/shot.png', 'shot.png', false],
    ['/home/me/noext', 'noext', false],
  ])('%s', (path, name, video) => {
    expect(fileNameOf(path)).toBe(name)
    expect(isVideoPath(path)).toBe(video)
  })
  it.each([
    [0, '0.1'],
    [1_048_576, '1.0'],
    [104_333_312, '99.5'],
  ])('%d bytes', (bytes, text) => expect(megabytes(bytes)).toBe(text))
})

describe('resultToast', () => {
  it.each([
    [
      'issue 42 with one video lost',
      { issueNumber: 42, logsAttached: true, screenshotsAttached: 2, videosAttached: 0 },
      2,
      1,
      { kind: 'warning', title: 'your issue was sent as #42, but the video could not be attached', description: 'try again, or send it another way.' },
    ],
    [
      'no keys at all',
      {},
      2,
      0,
      { kind: 'success', title: 'thanks — your issue was sent', description: 'system info and the last lines of the service log went with it.' },
    ],
    [
      'everything went',
      { issueNumber: 7, logsAttached: true, screenshotsAttached: 1, videosAttached: 2 },
      1,
      2,
      { kind: 'success', title: 'thanks — your issue was sent as #7', description: 'system info, the logs, 1 screenshot and 2 videos went with it.' },
    ],
    [
      'only the logs lost',
      { logsAttached: false },
      0,
      0,
      { kind: 'warning', title: 'your issue was sent, but the logs could not be attached', description: 'try again, or send the logs folder another way.' },
    ],
    [
      'some screenshots and the logs lost',
      { logsAttached: false, screenshotsAttached: 1, videosAttached: null },
      3,
      2,
      {
        kind: 'warning',
        title: 'your issue was sent, but the logs, 2 of 3 screenshots and the 2 videos could not be attached',
        description: 'try again, or send them another way.',
      },
    ],
  ])('%s', (_name, done, shots, videos, toast) => {
    expect(resultToast(done, shots, videos)).toEqual(toast)
  })
})
