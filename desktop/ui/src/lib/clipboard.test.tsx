import { act, renderHook } from '@testing-library/react'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { COPIED_MS, useCopiedFlag } from './clipboard'

// jsdom has neither a clipboard nor a copy command; each test says which answers.
function clipboardAnswers(writeWorks: boolean, commandWorks: boolean) {
  const writeText = vi.fn(() => (writeWorks ? Promise.resolve() : Promise.reject(new Error('not allowed'))))
  Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true })
  Object.defineProperty(document, 'execCommand', { value: vi.fn(() => commandWorks), configurable: true })
  return writeText
}

describe('useCopiedFlag', () => {
  beforeEach(() => vi.useFakeTimers())
  afterEach(() => vi.useRealTimers())

  it.each([
    { name: 'the clipboard interface', write: true, command: false },
    { name: 'the copy command when the interface refuses', write: false, command: true },
  ])('says copied after a copy through $name, until the moment passes', async ({ write, command }) => {
    const writeText = clipboardAnswers(write, command)
    const { result } = renderHook(() => useCopiedFlag())
    let ok: boolean | undefined
    await act(async () => {
      ok = await result.current.copy('amber-fox-42')
    })
    expect(ok).toBe(true)
    expect(writeText).toHaveBeenCalledWith('amber-fox-42')
    expect(result.current.copied).toBe(true)
    act(() => vi.advanceTimersByTime(COPIED_MS - 1))
    expect(result.current.copied).toBe(true)
    act(() => vi.advanceTimersByTime(1))
    expect(result.current.copied).toBe(false)
  })

  it('restarts the moment on a second copy, and a reset or a failed copy clears it at once', async () => {
    clipboardAnswers(true, false)
    const { result } = renderHook(() => useCopiedFlag())
    await act(async () => void (await result.current.copy('a')))
    act(() => vi.advanceTimersByTime(COPIED_MS - 500))
    await act(async () => void (await result.current.copy('b')))
    act(() => vi.advanceTimersByTime(COPIED_MS - 1))
    expect(result.current.copied).toBe(true)

    act(() => result.current.reset())
    expect(result.current.copied).toBe(false)

    await act(async () => void (await result.current.copy('c')))
    clipboardAnswers(false, false)
    let ok: boolean | undefined
    await act(async () => {
      ok = await result.current.copy('d')
    })
    expect(ok).toBe(false)
    expect(result.current.copied).toBe(false)
  })

  it('answers an empty text as not copied without touching the clipboard', async () => {
    const writeText = clipboardAnswers(true, true)
    const { result } = renderHook(() => useCopiedFlag())
    let ok: boolean | undefined
    await act(async () => {
      ok = await result.current.copy('')
    })
    expect(ok).toBe(false)
    expect(writeText).not.toHaveBeenCalled()
    expect(result.current.copied).toBe(false)
  })
})
