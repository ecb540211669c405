import { useCallback, useEffect, useMemo, useRef, useState, type ReactNode } from 'react'
import { cn } from '@/lib/cn'
import { InfoCallout, TooltipProvider } from '@/ui'
import { RESTART_FLAG_FILE } from '../host/types'
import { startedAtOf, statusOf } from '../model/appStates'
import { platformTexts } from '../model/platformTexts'
import {
  addProcess,
  duplicateProcess,
  moveProcess,
  newProcess,
  newProcessId,
  processesOf,
  removeProcess,
  textOf,
  uniqueProcessName,
  updateProcess,
  withSchedules,
  type ConfigDocument,
  type ProcessRecord,
} from '../model/processes'
import { isPaired, PRODUCTION_ORIGIN, scheduleTimezoneOf } from '../model/site'
import type { JsonValue } from '../model/orderedJson'
import { actionConfirmation, doneToast, removeConfirmation } from '../processes/actionTexts'
import { ProcessList, type RowAction } from '../processes/ProcessList'
import { reorderDragActive } from '../processes/reorderFlag'
import { NoLiveInstanceError, restartOrKill, type ProcessAction } from '../processes/restartOrKill'
import { FileDropWatch, type DropHandler } from '../stores/fileDropWatch'
import type { PageStores } from '../stores/pageStores'
import { useStoreField, useStoreState } from '../stores/react'
import { ConfirmDialog, type ConfirmRequest } from './ConfirmDialog'
import { suppressNativeContextMenu } from './contextMenu'
import type { DetailPaneProps } from './DetailPane'
import { DetailEditor } from '../detail/DetailEditor'
import { DropImport } from '../drop/DropImport'
import { SidebarDivider } from './SidebarDivider'
import { ShellContext, type HostFacts, type ShellDialog, type ShellServices } from './shellContext'
import { useAppearance } from './ThemeRoot'
import { MENU_ICONS, TitleBar, type AppMenuItem } from './TitleBar'
import { toastFailure, toastSuccess, toastWarning, Toaster } from './toasts'

/**
 * Places where later screens plug into the shell. Each gets what the shell
 * knows; the defaults draw what exists today.
 */
export interface ShellSlots {
  /** The pane beside the list. */
  detail?: (props: DetailPaneProps) => ReactNode
  /** The bar under the main row. */
  footer?: () => ReactNode
  /** The dialog of `open`, of which at most one is open; closing sets it to null. */
  dialogs?: (open: ShellDialog | null, close: () => void) => ReactNode
  /** Files dropped onto the window. */
  onDrop?: DropHandler
}

export interface AppShellProps {
  stores: PageStores
  /** The window's file drags, watched for the life of the page. */
  drops: FileDropWatch
  slots?: ShellSlots
}

/** The watch of files dragged onto the window; a row drag of the list is not one. */
export function createFileDropWatch(stores: PageStores): FileDropWatch {
  return new FileDropWatch(stores.bridge, () => {}, { reorderDragActive })
}

const docsUrl = `${PRODUCTION_ORIGIN}/docs`

export function AppShell({ stores, drops, slots = {} }: AppShellProps) {
  const { bridge } = stores
  const platform = bridge.platform
  const texts = platformTexts(platform)
  const appearance = useAppearance()
  const { config, error: configError, loading } = useStoreState(stores.config)
  const { states } = useStoreState(stores.appStates)
  const statusFile = useStoreField(stores.serviceStatus, 'statusFile')
  const layout = useStoreState(stores.layout)

  const [selectedId, setSelectedId] = useState<string | null>(null)
  const [openDialog, setOpenDialog] = useState<ShellDialog | null>(null)
  const [confirmation, setConfirmation] = useState<ConfirmRequest | null>(null)
  const [dividerDragging, setDividerDragging] = useState(false)
  const [kivraInstalled, setKivraInstalled] = useState(false)
  const host = useHostFacts(bridge)
  const pairArmed = useStoreState(stores.pairWatch).armed
  const painted = useFirstFramePainted()

  // A launch with "--pair", at start or later, opens the join dialog.
  useEffect(() => {
    if (pairArmed) setOpenDialog('join')
  }, [pairArmed])
  // The watch is dismissed outside React's state updater: its listeners draw.
  const openDialogRef = useRef(openDialog)
  openDialogRef.current = openDialog
  const closeDialog = useCallback(() => {
    if (openDialogRef.current === 'join') stores.pairWatch.dismiss()
    setOpenDialog(null)
  }, [stores.pairWatch])

  const records = useMemo(() => processesOf(config), [config])
  const selected = useMemo(
    () => (selectedId === null ? null : (records.find((r) => textOf(r.id) === selectedId) ?? null)),
    [records, selectedId],
  )

  // Once config.json has been read, a selection it no longer holds goes.
  useEffect(() => {
    if (config !== null && selectedId !== null && selected === null) setSelectedId(null)
  }, [config, selectedId, selected])

  useEffect(() => suppressNativeContextMenu(), [])

  useEffect(() => {
    let live = true
    bridge
      .kivraViewerInstalled()
      .then((installed) => live && setKivraInstalled(installed === true))
      .catch(() => {})
    return () => {
      live = false
    }
  }, [bridge])

  // Files from outside: the drop import takes the paths; the list shows the hover.
  const { hovering } = useStoreState(drops)

  const editConfig = useCallback<ShellServices['editConfig']>(
    async (title, change) => {
      try {
        return await stores.config.mutate<ConfigDocument & JsonValue>((c) => change(c as ConfigDocument) as ConfigDocument & JsonValue)
      } catch (e) {
        toastFailure(title, e)
        return null
      }
    },
    [stores.config],
  )

  const editSelected = useCallback<ShellServices['editSelected']>(
    async (title, change) => {
      if (selected === null) return null
      const id = selected.id
      return editConfig(title, (c) => updateProcess(c, id, change))
    },
    [editConfig, selected],
  )

  const confirm = useCallback((request: ConfirmRequest) => setConfirmation(request), [])

  const startService = useCallback(() => {
    stores.serviceStatus.start(true).catch((e) => toastFailure('could not start the service', e))
  }, [stores.serviceStatus])

  // The latest row-action handler, so the services object stays the same between draws.
  const actionRef = useRef<(action: RowAction, id: string) => void>(() => {})
  const processAction = useCallback((action: RowAction, id: string) => actionRef.current(action, id), [])

  const shell = useMemo<ShellServices>(
    () => ({
      processAction,
      stores,
      platform,
      confirm,
      editConfig,
      editSelected,
      select: setSelectedId,
      openDialog: (d) => (d === null ? closeDialog() : setOpenDialog(d)),
      host: host.facts,
      startService,
      setStartOnLogin: host.setStartOnLogin,
    }),
    [stores, platform, confirm, editConfig, editSelected, closeDialog, host, startService, processAction],
  )

  const onAdd = async () => {
    const id = newProcessId()
    const written = await editConfig('could not add the process', (c) =>
      addProcess(c, newProcess(id, uniqueProcessName(processesOf(c)))),
    )
    if (written) setSelectedId(id)
  }

  const runRestartOrKill = async (record: ProcessRecord, action: ProcessAction) => {
    try {
      const done = await restartOrKill(record, action, {
        terminate: (pid, exe, recorded, grace) => bridge.terminatePid(pid, exe, recorded, grace),
        readStates: () => stores.appStates.read(),
        mutateStates: (change) => stores.appStates.mutate(change),
        platform,
      })
      const t = doneToast(record, action, done.pid)
      toastSuccess(t.title, { description: t.description })
    } catch (e) {
      if (e instanceof NoLiveInstanceError) toastWarning(e.message)
      else toastFailure(`could not ${action} ${textOf(record.name) || 'this process'}`, e)
    }
  }

  const onAction = (action: RowAction, id: string) => {
    const record = records.find((r) => textOf(r.id) === id)
    if (!record) return
    const recordId = record.id
    switch (action) {
      case 'duplicate': {
        const newId = newProcessId()
        void editConfig('could not duplicate the process', (c) => duplicateProcess(c, recordId, newId)).then(
          (written) => written && setSelectedId(newId),
        )
        return
      }
      case 'delete':
        confirm({
          ...removeConfirmation(record),
          onConfirm: () => void editConfig('could not remove the process', (c) => removeProcess(c, recordId)),
        })
        return
      case 'restart':
      case 'kill':
        confirm({ ...actionConfirmation(record, action), onConfirm: () => void runRestartOrKill(record, action) })
        return
    }
  }

  actionRef.current = onAction

  const onReorder = (id: string, target: number) => {
    const record = records.find((r) => textOf(r.id) === id)
    if (!record) return
    void editConfig('could not reorder the processes', (c) => moveProcess(c, record.id, target))
  }

  const restartService = async () => {
    try {
      if (platform === 'windows') await bridge.writeZorvaneJson(RESTART_FLAG_FILE, {})
      else await bridge.serviceRestart()
      toastSuccess('restarting the zorvane service')
    } catch (e) {
      toastFailure('could not restart the service', e)
    }
  }

  const attempt = (title: string, run: () => Promise<unknown>) => () => {
    run().catch((e) => toastFailure(title, e))
  }
  const paired = isPaired(config) === true
  const menu: AppMenuItem[] = [
    ...(kivraInstalled
      ? [
          {
            text: 'kivra',
            testId: 'menu-kivra',
            icon: MENU_ICONS.kivra,
            run: attempt('could not open the zorvane kivra desktop app', () => bridge.openKivraViewer()),
            separatorAfter: true,
          },
        ]
      : []),
    { text: 'docs', testId: 'menu-docs', icon: MENU_ICONS.docs, run: attempt('could not open the documentation', () => bridge.openExternalUrl(docsUrl)) },
    { text: 'submit issue', testId: 'menu-report-issue', icon: MENU_ICONS.report, run: () => setOpenDialog('report') },
    { text: 'config', testId: 'menu-config', icon: MENU_ICONS.config, run: attempt('could not open config.json', () => bridge.openZorvanePath('config/config.json')) },
    {
      text: 'logs',
      testId: 'menu-logs',
      icon: MENU_ICONS.logs,
      run: attempt('could not open the logs folder', () => bridge.openZorvanePath('logs')),
      separatorAfter: true,
    },
    { text: 'settings', testId: 'menu-settings', icon: MENU_ICONS.settings, run: () => setOpenDialog('settings') },
    { text: 'restart service', testId: 'menu-restart-service', icon: MENU_ICONS.restartService, run: () => void restartService() },
    { text: 'reload window', testId: 'menu-reload', icon: MENU_ICONS.reload, run: () => window.location.reload(), separatorAfter: true },
    paired
      ? { text: 'leave site', testId: 'menu-leave-site', icon: MENU_ICONS.leave, run: () => setOpenDialog('leave') }
      : { text: 'join site', testId: 'menu-join-site', icon: MENU_ICONS.join, run: () => setOpenDialog('join') },
  ]

  const detailProps: DetailPaneProps = {
    process: selected,
    status: selected ? statusOf(states, selected.id) : 'INACTIVE',
    startedAt: selected ? startedAtOf(states, selected.id) : undefined,
    loading,
    scheduleTimezone: scheduleTimezoneOf(config, statusFile),
    onSaveSchedule: (blocks) =>
      void editSelected('could not save the schedule', (r) => withSchedules(r, blocks as unknown as JsonValue[])),
  }

  return (
    <ShellContext.Provider value={shell}>
      <TooltipProvider delayDuration={400}>
        <div data-slot="app-root" className="flex h-screen flex-col overflow-hidden">
          <TitleBar bridge={bridge} platform={platform} menu={menu} />
          {configError !== null && (
            <InfoCallout testId="config-error" className="m-3">
              <p className="text-sm">could not read config.json — showing the last copy this window read.</p>
              <p className="font-mono text-xs break-all text-muted-foreground">{configError}</p>
            </InfoCallout>
          )}
          <div className="flex min-h-0 flex-1">
            <div
              data-testid="process-column"
              style={{ width: layout.columnWidth }}
              className={cn(
                'shrink-0 overflow-hidden',
                !dividerDragging && 'transition-[width] duration-200 ease-out motion-reduce:transition-none',
              )}
            >
              <ProcessList
                processes={records}
                states={states}
                selectedId={selectedId}
                onSelect={setSelectedId}
                onAdd={() => void onAdd()}
                onAction={onAction}
                onReorder={onReorder}
                dragOver={hovering}
                collapsed={layout.collapsed}
                onCollapsedChange={(c) => stores.layout.setCollapsed(c)}
                dropHint={texts.dropHint}
              />
            </div>
            <SidebarDivider layout={stores.layout} onDraggingChange={setDividerDragging} />
            <main data-testid="detail-pane" className="min-w-0 flex-1 overflow-y-auto">
              {(slots.detail ?? ((p: DetailPaneProps) => <DetailEditor {...p} />))(detailProps)}
            </main>
          </div>
          {slots.footer?.()}
        </div>
        {/* After the first frame, so that it waits only for what it shows; at
            once for a dialog asked for at start. One the slot opens by itself
            (a restart countdown armed before the start) comes a frame later. */}
        {(painted || openDialog !== null) && slots.dialogs?.(openDialog, closeDialog)}
        <DropImport drops={drops} onDrop={slots.onDrop} />
        <ConfirmDialog request={confirmation} onClose={(r) => setConfirmation((c) => (c === r ? null : c))} />
        <Toaster appearance={appearance} />
      </TooltipProvider>
    </ShellContext.Provider>
  )
}

// A window kept hidden (started in the tray) runs no frame callbacks: what
// waits for the first frame is drawn after this long all the same.
const FIRST_FRAME_WAIT_MS = 250

/**
 * False until the page's first frame is on screen (a frame's callback, then
 * the task after its paint), or FIRST_FRAME_WAIT_MS passed without a frame;
 * what is drawn only from then on is ready long before anyone can ask for it.
 */
function useFirstFramePainted() {
  const [painted, setPainted] = useState(false)
  useEffect(() => {
    let timer: ReturnType<typeof setTimeout> | undefined
    const frame = requestAnimationFrame(() => {
      clearTimeout(timer)
      timer = setTimeout(() => setPainted(true), 0)
    })
    timer = setTimeout(() => setPainted(true), FIRST_FRAME_WAIT_MS)
    return () => {
      cancelAnimationFrame(frame)
      clearTimeout(timer)
    }
  }, [])
  return painted
}

const NO_FACTS: HostFacts = {
  hostName: null,
  startOnLogin: null,
  screenRecording: null,
  accessibility: null,
  clipboardSharing: null,
}

/**
 * The host name, asked once, and the states that can change behind the
 * page's back, asked at start and whenever the window gains focus. A failed
 * question reads as null.
 */
function useHostFacts(bridge: PageStores['bridge']) {
  const [facts, setFacts] = useState<HostFacts>(NO_FACTS)
  useEffect(() => {
    let live = true
    const take = <K extends keyof HostFacts>(key: K, ask: () => Promise<unknown>) =>
      ask().then(
        (v) => live && setFacts((f) => ({ ...f, [key]: typeof v === (key === 'hostName' ? 'string' : 'boolean') ? v : null })),
        () => live && setFacts((f) => ({ ...f, [key]: null })),
      )
    const askStates = () => {
      void take('screenRecording', () => bridge.screenRecordingGranted())
      void take('accessibility', () => bridge.accessibilityGranted())
      void take('clipboardSharing', () => bridge.clipboardSharing())
      void take('startOnLogin', () => bridge.startupLinkEnabled())
    }
    void take('hostName', () => bridge.hostname())
    askStates()
    window.addEventListener('focus', askStates)
    return () => {
      live = false
      window.removeEventListener('focus', askStates)
    }
  }, [bridge])
  const setStartOnLogin = useCallback(
    (enabled: boolean) => {
      bridge.setStartupLink(enabled).then(
        (now) => setFacts((f) => ({ ...f, startOnLogin: now === true })),
        (e) => toastFailure('could not change start on login', e),
      )
    },
    [bridge],
  )
  return useMemo(() => ({ facts, setStartOnLogin }), [facts, setStartOnLogin])
}
