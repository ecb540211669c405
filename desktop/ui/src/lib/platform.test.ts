import { describe, expect, it } from 'vitest'
import { platformOf } from './platform'

function scope(host: unknown, platform: string, userAgent: string) {
  return {
    ...(host === undefined ? {} : { __ZORVANE__: host }),
    navigator: { platform, userAgent },
  } as unknown as Window & { __ZORVANE__?: { platform?: unknown } }
}

describe('platformOf', () => {
  it.each([
    { name: 'host says windows on a Linux engine', host: { platform: 'windows' }, p: 'Linux x86_64', ua: '', want: 'windows' },
    { name: 'host says linux', host: { platform: 'linux' }, p: 'Win32', ua: '', want: 'linux' },
    { name: 'host says macos', host: { platform: 'macos' }, p: 'Linux x86_64', ua: '', want: 'macos' },
    { name: 'unknown host answer falls back to the engine', host: { platform: 'beos' }, p: 'Linux x86_64', ua: '', want: 'linux' },
    { name: 'no host, Mac platform text', host: undefined, p: 'MacIntel', ua: '', want: 'macos' },
    { name: 'no host, empty platform text, Linux user agent', host: undefined, p: '', ua: 'Mozilla/5.0 (X11; Linux x86_64)', want: 'linux' },
    { name: 'no host, Windows', host: undefined, p: 'Win32', ua: 'Mozilla/5.0 (Windows NT 10.0)', want: 'windows' },
  ])('$name', ({ host, p, ua, want }) => {
    expect(platformOf(scope(host, p, ua))).toBe(want)
  })
})
