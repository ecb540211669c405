import { useCallback, useEffect, useRef, useState } from 'react'

/**
 * Puts a text on the clipboard: the clipboard interface first, then the old
 * copy command over an off-screen text area for views that refuse the first.
 */
export async function copyText(value: string): Promise<boolean> {
  if (value === '') return false
  try {
    await navigator.clipboard.writeText(value)
    return true
  } catch {
    // Fall through to the copy command.
  }
  try {
    const area = document.createElement('textarea')
    area.value = value
    area.readOnly = true
    area.style.position = 'fixed'
    area.style.top = '-1000px'
    area.style.left = '0'
    area.style.opacity = '0'
    document.body.appendChild(area)
    try {
      area.select()
      return document.execCommand('copy')
    } finally {
      area.remove()
    }
  } catch {
    return false
  }
}

/** How long a copy button says "copied". */
export const COPIED_MS = 2_000

export interface CopiedFlag {
  /** True for a moment after a copy that worked. */
  copied: boolean
  /** Copies the text; answers whether it reached the clipboard. A failed copy clears the flag. */
  copy(value: string): Promise<boolean>
  /** Clears the flag and its pending timer. */
  reset(): void
}

/** A copy button's state: the copy, and the moment it says so afterwards. */
export function useCopiedFlag(): CopiedFlag {
  const [copied, setCopied] = useState(false)
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null)
  const live = useRef(true)
  const stop = () => {
    if (timer.current) clearTimeout(timer.current)
    timer.current = null
  }
  useEffect(() => {
    live.current = true
    return () => {
      live.current = false
      stop()
    }
  }, [])
  const copy = useCallback(async (value: string) => {
    const ok = await copyText(value)
    if (!live.current) return ok
    stop()
    setCopied(ok)
    if (ok) timer.current = setTimeout(() => setCopied(false), COPIED_MS)
    return ok
  }, [])
  const reset = useCallback(() => {
    stop()
    setCopied(false)
  }, [])
  return { copied, copy, reset }
}
