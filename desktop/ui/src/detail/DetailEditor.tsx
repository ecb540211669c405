import { useMemo, useSyncExternalStore } from 'react'
import { useShell } from '../app/shellContext'
import { toastFailure, toastWarning } from '../app/toasts'
import { launchModeMarker, markStatus } from '../model/appStates'
import { withKey } from '../model/orderedJson'
import { platformTexts } from '../model/platformTexts'
import {
  applyForm,
  launchModeBlocker,
  processesOf,
  textOf,
  updateProcess,
  withLaunchMode,
  withPriority,
  withSchedules,
  withVisibility,
  type LaunchMode,
  type ProcessRecord,
} from '../model/processes'
import type { JsonValue } from '../model/orderedJson'
import type { ProcessStatus } from '../model/appStates'
import type { ScheduleBlock } from '../schedule/blocks'
import { useStoreState } from '../stores/react'
import { MissingPathDialog, type ShownProblem } from './MissingPathDialog'
import { joinPathAndArgs } from './paths'
import { PathWarnings, type PathWarning } from './pathWarnings'
import { pickPath } from './pickPath'
import { ProcessDetail } from './ProcessDetail'

export interface DetailEditorProps {
  process: ProcessRecord | null
  status: ProcessStatus
  startedAt: number | undefined
  loading: boolean
  scheduleTimezone: string
}

/** The one warning to show: its process still exists and its field still holds the checked text. */
export function shownWarning(warnings: readonly PathWarning[], records: readonly ProcessRecord[]): PathWarning | null {
  for (const w of warnings) {
    const record = records.find((r) => textOf(r.id) === w.subject)
    if (record && textOf(record[w.field]).trim() === w.value) return w
  }
  return null
}

/** The pane beside the list: the editor of the selected process, and the warnings of its path checks. */
export function DetailEditor({ process, status, startedAt, loading, scheduleTimezone }: DetailEditorProps) {
  const shell = useShell()
  const { stores, platform, editConfig, editSelected } = shell
  const { bridge } = stores
  const texts = platformTexts(platform)
  const { sections } = useStoreState(stores.detailSections)
  const { config } = useStoreState(stores.config)
  const warnings = useMemo(() => new PathWarnings((p) => bridge.pathStatus(p), () => platform), [bridge, platform])
  const list = useSyncExternalStore(warnings.subscribe, warnings.getSnapshot)
  const records = useMemo(() => processesOf(config), [config])
  const shown = shownWarning(list, records)
  const shownRecord = shown ? records.find((r) => textOf(r.id) === shown.subject) : undefined
  const pick = async (field: ShownProblem['field'], start: string | null): Promise<string | null> => {
    try {
      return await pickPath(bridge, texts, field, start)
    } catch (e) {
      toastFailure('could not open the file picker', e)
      return null
    }
  }

  const onLaunchMode = (mode: LaunchMode) => {
    if (!process) return
    if (mode !== 'off') {
      const blocker = launchModeBlocker(process, texts.pathRequired)
      if (blocker) {
        toastWarning(blocker)
        return
      }
    }
    void editSelected('could not change the launch mode', (r) => withLaunchMode(r, mode))
    const marker = launchModeMarker(stores.appStates.getSnapshot().states, process.id, mode)
    if (marker) {
      const id = process.id as JsonValue
      stores.appStates.mutate((s) => markStatus(s, marker.pid, id, marker.status)).catch(() => {})
    }
  }

  const onBrowse = async (problem: ShownProblem) => {
    const warning = shown
    if (!warning) return
    warnings.dismiss(warning)
    const chosen = await pick(problem.field, problem.folder)
    if (chosen === null) return
    const value = joinPathAndArgs(chosen, problem.rest)
    const written = await editConfig('could not save the process', (c) =>
      updateProcess(c, warning.subject, (r) => withKey(r, warning.field, value)),
    )
    if (written) void warnings.check(warning.subject, [[warning.field, value]])
  }

  return (
    <>
      {process ? (
        <ProcessDetail
          key={textOf(process.id)}
          process={process}
          status={status}
          startedAt={startedAt}
          sections={sections}
          onSectionToggle={(s, open) => stores.detailSections.toggle(s, open)}
          texts={texts}
          onSave={(form) => void editSelected('could not save the process', (r) => applyForm(r, form))}
          onPathsEntered={(id, pairs) => void warnings.check(id, pairs)}
          onLaunchMode={onLaunchMode}
          onSchedules={(blocks: ScheduleBlock[]) =>
            void editSelected('could not save the schedule', (r) => withSchedules(r, blocks as unknown as JsonValue[]))
          }
          scheduleTimezone={scheduleTimezone}
          onPriority={(p) => void editSelected('could not change the priority', (r) => withPriority(r, p))}
          onVisibility={(v) => void editSelected('could not change the visibility', (r) => withVisibility(r, v))}
          onRestart={() => shell.processAction('restart', textOf(process.id))}
          onKill={() => shell.processAction('kill', textOf(process.id))}
          onPick={pick}
        />
      ) : (
        <div data-testid="detail-empty" className="flex h-full items-center justify-center p-6 text-sm text-muted-foreground">
          {loading ? 'reading config.json…' : 'select a process to view its details'}
        </div>
      )}
      <MissingPathDialog
        missing={shown}
        processName={textOf(shownRecord?.name)}
        texts={texts}
        onClose={() => shown && warnings.dismiss(shown)}
        onBrowse={(p) => void onBrowse(p)}
      />
    </>
  )
}
