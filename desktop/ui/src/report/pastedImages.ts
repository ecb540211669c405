// What a paste into the issue report stages. The web view hands the page no
// image from the desktop's clipboard: such a paste arrives with no items at
// all, and the host then reads the clipboard's image itself.

import type { HostBridge } from '../host/bridge'
import type { StagedImage } from '../host/types'
import type { AttachmentCandidate } from './stageAttachments'

export const PASTED_IMAGE = 'pasted image'

/**
 * The paste's candidates; null leaves the paste alone (text goes into the
 * focused field). Image items the page can read are staged from their bytes.
 */
export function pasteCandidates(data: DataTransfer | null, bridge: HostBridge): AttachmentCandidate[] | null {
  const items = [...(data?.items ?? [])]
  if (items.some((i) => i.kind === 'string' && i.type === 'text/plain')) return null
  if (items.length === 0 && (data?.types.length ?? 0) === 0) {
    return [{ label: PASTED_IMAGE, video: false, stage: () => bridge.invoke<StagedImage>('stage_clipboard_image') }]
  }
  const candidates: AttachmentCandidate[] = []
  for (const item of items) {
    if (!item.type.startsWith('image/')) continue
    const file = item.getAsFile()
    if (!file) continue
    candidates.push({
      label: PASTED_IMAGE,
      video: false,
      stage: async () => bridge.stageIssueScreenshot(new Uint8Array(await file.arrayBuffer())),
    })
  }
  return candidates.length > 0 ? candidates : null
}
