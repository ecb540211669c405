import type { HostBridge } from '../host/bridge'
import type { PlatformTexts } from '../model/platformTexts'
import type { PathField } from './paths'

/** The shell's open dialog for one path of `field`; null when the user cancels. */
export async function pickPath(
  bridge: HostBridge,
  texts: PlatformTexts,
  field: PathField,
  start: string | null | undefined,
): Promise<string | null> {
  const from = (start ?? '').trim()
  const options =
    field === 'exe_path'
      ? { title: texts.pickerTitle, filters: texts.pickerFilters }
      : field === 'file_path'
        ? { title: texts.filePickerTitle }
        : { title: 'select a working directory', directory: true }
  const answer = await bridge.dialog.open({ ...options, multiple: false, ...(from !== '' ? { defaultPath: from } : {}) })
  const chosen = Array.isArray(answer) ? answer[0] : answer
  return typeof chosen === 'string' && chosen !== '' ? chosen : null
}
