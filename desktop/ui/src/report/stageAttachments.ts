// Staging one batch of report attachments, strictly one at a time, so each
// one's room accounts for those before it.

import { errorText } from '../host/transport'
import type { StagedImage, StagedVideo } from '../host/types'
import { MAX_SCREENSHOTS, MAX_TOTAL_BYTES, MAX_VIDEOS } from './reportTexts'

export type Staged = StagedImage | StagedVideo

export interface AttachmentCandidate {
  label: string
  video: boolean
  stage: (room: number) => Promise<Staged>
}

export const isVideo = (s: Staged): s is StagedVideo => 'name' in s

export interface StagingHooks {
  /** The attachments staged so far, read afresh before each candidate. */
  staged(): Staged[]
  append(item: Staged): void
  discard(ids: string[]): void
  /** Whether the dialog that asked is still the open one. */
  current(): boolean
}

/** Stages the batch; answers the notices, each once in the order first noted. */
export async function stageAttachments(candidates: AttachmentCandidate[], hooks: StagingHooks): Promise<string[]> {
  const notices: string[] = []
  const note = (text: string) => {
    if (!notices.includes(text)) notices.push(text)
  }
  for (const c of candidates) {
    const staged = hooks.staged()
    const videos = staged.filter(isVideo).length
    if (c.video && videos >= MAX_VIDEOS) {
      note(`up to ${MAX_VIDEOS} videos per issue`)
      continue
    }
    if (!c.video && staged.length - videos >= MAX_SCREENSHOTS) {
      note(`up to ${MAX_SCREENSHOTS} screenshots per issue`)
      continue
    }
    const room = MAX_TOTAL_BYTES - staged.reduce((sum, s) => sum + s.size, 0)
    let item: Staged
    try {
      item = await c.stage(room)
    } catch (e) {
      if (!hooks.current()) break
      note(`${c.label}: ${errorText(e)}`)
      continue
    }
    if (!hooks.current()) {
      hooks.discard([item.id])
      break
    }
    if (item.size > room) {
      hooks.discard([item.id])
      note(`${c.label}: attachments must total 100 MB or less`)
      continue
    }
    hooks.append(item)
  }
  return notices
}
