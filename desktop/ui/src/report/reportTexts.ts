// The limits of an issue report and the words of its result.

import { joinLabels } from '../settings/quib'

export const CATEGORIES = [
  { value: 'bug', label: 'something broke' },
  { value: 'feature_request', label: "wouldn't it be nice if..." },
  { value: 'compliment', label: "actually, you're doing great" },
  { value: 'rant', label: 'i just need to vent' },
  { value: 'other', label: "it's complicated" },
] as const
export type Category = (typeof CATEGORIES)[number]['value']

export const DESCRIPTION_MAX = 1_000
export const MAX_SCREENSHOTS = 10
export const MAX_VIDEOS = 20
export const MB = 1_048_576
export const MAX_TOTAL_BYTES = 100 * MB
export const SCREENSHOT_EXTENSIONS = ['png', 'jpg', 'jpeg', 'webp']
export const VIDEO_EXTENSIONS = ['mp4', 'mov', 'webm']

/**
 * The first 1,000 UTF-16 units, one fewer when the cut would split a
 * surrogate pair: half a character would reach the report as garbage.
 */
export function cutDescription(text: string): string {
  if (text.length <= DESCRIPTION_MAX) return text
  const code = text.charCodeAt(DESCRIPTION_MAX - 1)
  const end = code >= 0xd800 && code <= 0xdbff ? DESCRIPTION_MAX - 1 : DESCRIPTION_MAX
  return text.slice(0, end)
}

/** Megabytes with one decimal, never below 0.1. */
export function megabytes(bytes: number): string {
  return Math.max(0.1, bytes / MB).toFixed(1)
}

export function fileNameOf(path: string): string {
  const parts = path.split(/[/\\]/)
  return parts[parts.length - 1] || path
}

export function isVideoPath(path: string): boolean {
  const dot = path.lastIndexOf('.')
  return dot >= 0 && VIDEO_EXTENSIONS.includes(path.slice(dot + 1).toLowerCase())
}

export interface ReportResult {
  issueNumber?: unknown
  logsAttached?: unknown
  screenshotsAttached?: unknown
  videosAttached?: unknown
}

export interface ResultToast {
  kind: 'success' | 'warning'
  title: string
  description: string
}

const count = (k: number, noun: string) => `${k} ${noun}${k === 1 ? '' : 's'}`

/** The toast after a sent report, from what the helper says went with it. */
export function resultToast(done: ReportResult, screenshotsSent: number, videosSent: number): ResultToast {
  const sent = typeof done.issueNumber === 'number' ? `sent as #${done.issueNumber}` : 'sent'
  const lost: string[] = []
  let singleLost = false
  if (done.logsAttached === false) lost.push('the logs')
  for (const [n, reported, noun] of [
    [screenshotsSent, done.screenshotsAttached, 'screenshot'],
    [videosSent, done.videosAttached, 'video'],
  ] as const) {
    if (reported === undefined) continue
    const a = typeof reported === 'number' ? reported : 0
    if (a >= n) continue
    if (a > 0) lost.push(`${n - a} of ${n} ${noun}s`)
    else lost.push(n === 1 ? `the ${noun}` : `the ${n} ${noun}s`)
    singleLost = n - a === 1
  }
  if (lost.length > 0) {
    const them =
      lost.length >= 2 ? 'them' : lost[0] === 'the logs' ? 'the logs folder' : singleLost ? 'it' : 'them'
    return {
      kind: 'warning',
      title: `your issue was ${sent}, but ${joinLabels(lost)} could not be attached`,
      description: `try again, or send ${them} another way.`,
    }
  }
  const items = ['system info', done.logsAttached === true ? 'the logs' : 'the last lines of the service log']
  if (typeof done.screenshotsAttached === 'number' && done.screenshotsAttached > 0)
    items.push(count(done.screenshotsAttached, 'screenshot'))
  if (typeof done.videosAttached === 'number' && done.videosAttached > 0) items.push(count(done.videosAttached, 'video'))
  return { kind: 'success', title: `thanks — your issue was ${sent}`, description: `${joinLabels(items)} went with it.` }
}
