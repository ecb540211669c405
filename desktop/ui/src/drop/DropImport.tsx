import { useCallback, useEffect, useMemo, useRef, useState, useSyncExternalStore } from 'react'
import { useShell } from '../app/shellContext'
import { toastFailure, toastSuccess, toastWarning } from '../app/toasts'
import type { HostBridge } from '../host/bridge'
import type { Platform } from '../host/platform'
import { platformTexts } from '../model/platformTexts'
import { addProcess, newProcessId, processesOf, textOf } from '../model/processes'
import { MissingPathDialog } from '../detail/MissingPathDialog'
import { PathWarnings } from '../detail/pathWarnings'
import { pickPath } from '../detail/pickPath'
import type { DropHandler, FileDropWatch } from '../stores/fileDropWatch'
import { useStoreState } from '../stores/react'
import { AddProcessDialog, DropOverlay } from './AddProcessDialog'
import {
  appendCards,
  changeCard,
  classifyDrop,
  DEFAULT_DETECTOR_SETTINGS,
  dropBlockedReason,
  dropRecord,
  lastName,
  pythonCandidates,
  removeCard,
  type DetectorSettings,
  type DropCard,
  type FileProbe,
} from './classify'

/** The host's file-system queries, each failure read as "no"; `facts` passes its failure on. */
export function fileProbe(bridge: HostBridge): FileProbe {
  return {
    exists: (p) => bridge.fs.exists(p).then((x) => x === true, () => false),
    isDir: (p) => bridge.fs.stat(p).then((s) => s?.isDirectory === true, () => false),
    listDir: async (p) => (await bridge.fs.readDir(p)).map((e) => e.name),
    facts: async (p) => {
      const f = await bridge.invoke<{ real: string; mode: number; head: string | null; truncated?: boolean }>('probe_file', { path: p })
      const head = f.head === null ? null : Uint8Array.from(atob(f.head), (c) => c.charCodeAt(0))
      return { real: f.real, mode: f.mode, head, truncated: f.truncated === true }
    },
  }
}

export async function detectorSettings(bridge: HostBridge, probe: FileProbe, os: Platform): Promise<DetectorSettings> {
  const settings: DetectorSettings = { ...DEFAULT_DETECTOR_SETTINGS, os }
  // The per-user Python installs are a Windows matter; elsewhere nothing is looked for.
  if (os !== 'windows') return settings
  try {
    const local = await bridge.path.resolveDirectory('local_data')
    return { ...settings, pythonCandidates: await pythonCandidates(probe, local) }
  } catch {
    return settings
  }
}

/** Files dropped onto the window, turned into processes one confirmation at a time. */
export function DropImport({ drops, onDrop }: { drops: FileDropWatch; onDrop?: DropHandler }) {
  const { stores, platform, editConfig, select } = useShell()
  const { bridge } = stores
  const texts = platformTexts(platform)
  const { hovering } = useStoreState(drops)
  const { config } = useStoreState(stores.config)
  const [queue, setQueue] = useState<DropCard[]>([])
  const live = useRef(true)
  const probe = useMemo(() => fileProbe(bridge), [bridge])
  const warnings = useMemo(() => new PathWarnings((p) => bridge.pathStatus(p), () => platform), [bridge, platform])
  const warningList = useSyncExternalStore(warnings.subscribe, warnings.getSnapshot)

  useEffect(() => {
    live.current = true
    return () => {
      live.current = false
    }
  }, [])

  const importPaths = useCallback(
    async (paths: string[]) => {
      try {
        const settings = await detectorSettings(bridge, probe, platform)
        const results = await classifyDrop(paths, probe, settings)
        if (!live.current) return
        const cards: DropCard[] = []
        for (const r of results) {
          if (r.kind === 'unsupported') toastWarning(`${lastName(r.path)} was not added`, { description: r.reason })
          else cards.push({ kind: r.kind, path: r.path, entry: r.entry, needsInput: r.needsInput, warnings: r.warnings })
        }
        setQueue((q) => appendCards(q, cards))
      } catch (e) {
        if (live.current) toastFailure('could not read what was dropped', e)
      }
    },
    [bridge, probe, platform],
  )

  useEffect(() => {
    drops.setHandler(onDrop ?? ((paths) => void importPaths(paths)))
  }, [drops, onDrop, importPaths])

  const head = queue[0] ?? null
  const names = processesOf(config).map((r) => textOf(r.name))
  const blocked = head ? dropBlockedReason(head, names, platform) : null
  const shown = head ? (warningList.find((w) => w.subject === head.path && w.value === head.entry.exe_path.trim()) ?? null) : null

  const pickExe = async (start: string | null) => {
    try {
      return await pickPath(bridge, texts, 'exe_path', start)
    } catch (e) {
      toastFailure('could not open the file picker', e)
      return null
    }
  }
  const setExe = (path: string, exe: string) => setQueue((q) => changeCard(q, path, { exe_path: exe }))

  const confirm = async () => {
    if (!head || blocked !== null) return
    const id = newProcessId()
    const record = dropRecord(head, id)
    setQueue((q) => removeCard(q, head.path))
    const written = await editConfig('could not add the process', (c) => addProcess(c, record))
    if (!written || !live.current) return
    select(id)
    toastSuccess(`${textOf(record.name)} was added`, { description: 'its launch mode is off — nothing will start it until you change that' })
  }

  return (
    <>
      {hovering && <DropOverlay />}
      <AddProcessDialog
        card={head}
        remaining={queue.length}
        blockedReason={blocked}
        texts={texts}
        onChange={(change) => head && setQueue((q) => changeCard(q, head.path, change))}
        onConfirm={() => void confirm()}
        onSkip={() => head && setQueue((q) => removeCard(q, head.path))}
        onExeEntered={(value) => head && void warnings.check(head.path, [['exe_path', value]])}
        onBrowseExe={() => {
          if (!head) return
          const start = head.entry.exe_path.trim()
          void pickExe(start === '' ? null : start).then((chosen) => chosen !== null && setExe(head.path, chosen))
        }}
      />
      <MissingPathDialog
        missing={shown}
        processName={head?.entry.name ?? ''}
        texts={texts}
        onClose={() => shown && warnings.dismiss(shown)}
        onBrowse={(problem) => {
          if (!shown || !head) return
          warnings.dismiss(shown)
          void pickExe(problem.folder).then((chosen) => chosen !== null && setExe(head.path, chosen))
        }}
      />
    </>
  )
}
