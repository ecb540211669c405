// The page's only way to the host: one typed wrapper per command, the shell's
// own operations, and subscriptions to the host's events.

import { parseOrderedJson, stringifyOrdered, type JsonValue } from '../model/orderedJson'
import { platformOf, type Platform } from './platform'
import { subscribe, type SubscribeOptions, type Subscription } from './subscription'
import { errorText, injectedTransport, type HostTransport } from './transport'
import type {
  AgentEvent,
  AgentMode,
  AgentServer,
  AiToolEntry,
  Appearance,
  DetailSection,
  DetailSections,
  DirEntry,
  DragDropEvent,
  FileChangedEvent,
  FileKind,
  FileStat,
  FleetState,
  JsonWriteResult,
  LogLevel,
  Monitor,
  OpenDialogOptions,
  PathKind,
  PhysicalPosition,
  PhysicalSize,
  RecordedIdentity,
  SecondInstancePayload,
  ServiceAction,
  ServiceStatus,
  StagedImage,
  StagedVideo,
  TerminateResult,
  ThemeChoice,
  ToolsSyncedReport,
  WellKnownDirectory,
} from './types'

export const HostEvents = {
  secondInstance: 'zorvane://second-instance',
  fileChanged: 'zorvane://file-changed',
  appearanceResolved: 'appearance-resolved',
  agentCli: 'zorvane://agent-cli',
  toolsSynced: 'quib://tools-synced',
  windowResized: 'shell://window-resized',
  dragEnter: 'shell://drag-enter',
  dragOver: 'shell://drag-over',
  dragLeave: 'shell://drag-leave',
  dragDrop: 'shell://drag-drop',
} as const

type Args = Record<string, unknown>

function parseAnswer(name: string, raw: string): JsonValue {
  try {
    return parseOrderedJson(raw)
  } catch (e) {
    throw `the host's answer to ${name} is not JSON: ${errorText(e)}`
  }
}

export class HostBridge {
  readonly transport: HostTransport

  constructor(transport: HostTransport) {
    this.transport = transport
  }

  get platform(): Platform {
    return platformOf({
      host: this.transport.platform,
      platform: typeof navigator === 'undefined' ? '' : navigator.platform,
      userAgent: typeof navigator === 'undefined' ? '' : navigator.userAgent,
    })
  }

  // Calls ---------------------------------------------------------------------

  /** The answer's JSON text. Arguments are written with their key order kept. */
  async invokeRaw(name: string, args: Args = {}): Promise<string> {
    let text: string
    try {
      text = stringifyOrdered(args)
    } catch (e) {
      throw `could not encode the arguments of ${name}: ${errorText(e)}`
    }
    try {
      return await this.transport.invokeJson(name, text)
    } catch (e) {
      throw errorText(e)
    }
  }

  /** The answer, parsed with its key order kept. A failure rejects with the host's sentence. */
  async invoke<T = JsonValue>(name: string, args: Args = {}): Promise<T> {
    return parseAnswer(name, await this.invokeRaw(name, args)) as T
  }

  /** Sends `body` as the whole request body. */
  async invokeBytes<T = JsonValue>(name: string, body: Uint8Array): Promise<T> {
    let raw: string
    try {
      raw = await this.transport.invokeBytes(name, body)
    } catch (e) {
      throw errorText(e)
    }
    return parseAnswer(name, raw) as T
  }

  /** A fire-and-forget call: its failure is dropped. */
  private quietly(name: string, args: Args = {}): void {
    this.invokeRaw(name, args).catch(() => {})
  }

  // Commands ------------------------------------------------------------------

  readZorvaneJson(path: string): Promise<JsonValue> {
    return this.invoke('read_zorvane_json', { path })
  }
  writeZorvaneJson(path: string, json: unknown): Promise<JsonWriteResult> {
    return this.invoke('write_zorvane_json', { path, json })
  }
  launchArgs(): Promise<string[]> {
    return this.invoke('launch_args')
  }
  hostname(): Promise<string> {
    return this.invoke('hostname')
  }
  /** Never fails: a failure of the probe or the call reads as "unknown". */
  async pathStatus(path: string): Promise<PathKind> {
    try {
      return await this.invoke<PathKind>('path_status', { path })
    } catch {
      return 'unknown'
    }
  }
  terminatePid(
    pid: number,
    expectedExe: string,
    recorded: RecordedIdentity | null = null,
    gracefulTimeoutMs: number | null = null,
  ): Promise<TerminateResult> {
    return this.invoke('terminate_pid', { pid, expectedExe, recorded, gracefulTimeoutMs })
  }
  /** Never fails. */
  logEvent(level: LogLevel | string, message: string): void {
    this.quietly('log_event', { level, message })
  }
  openZorvanePath(path: string): Promise<void> {
    return this.invoke('open_zorvane_path', { path }).then(() => undefined)
  }
  openExternalUrl(url: string): Promise<void> {
    return this.invoke('open_external_url', { url }).then(() => undefined)
  }
  sidebarWidth(): Promise<number> {
    return this.invoke('sidebar_width')
  }
  setSidebarWidth(width: number): Promise<number> {
    return this.invoke('set_sidebar_width', { width })
  }
  sidebarCollapsed(): Promise<boolean> {
    return this.invoke('sidebar_collapsed')
  }
  setSidebarCollapsed(collapsed: boolean): Promise<boolean> {
    return this.invoke('set_sidebar_collapsed', { collapsed })
  }
  detailSections(): Promise<DetailSections> {
    return this.invoke('detail_sections')
  }
  setDetailSection(section: DetailSection, open: boolean): Promise<boolean> {
    return this.invoke('set_detail_section', { section, open })
  }
  appearanceTheme(): Promise<ThemeChoice> {
    return this.invoke('appearance_theme')
  }
  setAppearanceTheme(theme: ThemeChoice): Promise<ThemeChoice> {
    return this.invoke('set_appearance_theme', { theme })
  }
  resolvedAppearance(): Promise<Appearance> {
    return this.invoke('resolved_appearance')
  }
  serviceStatus(): Promise<ServiceStatus> {
    return this.invoke('service_status')
  }
  serviceStart(allowElevation: boolean): Promise<ServiceAction> {
    return this.invoke('service_start', { allowElevation })
  }
  serviceStop(): Promise<ServiceAction> {
    return this.invoke('service_stop')
  }
  /** Only the macOS and Linux hosts know this command. */
  serviceRestart(): Promise<void> {
    return this.invoke('service_restart').then(() => undefined)
  }
  startupLinkEnabled(): Promise<boolean> {
    return this.invoke('startup_link_enabled')
  }
  setStartupLink(enabled: boolean): Promise<boolean> {
    return this.invoke('set_startup_link', { enabled })
  }
  kivraViewerInstalled(): Promise<boolean> {
    return this.invoke('kivra_viewer_installed')
  }
  openKivraViewer(): Promise<void> {
    return this.invoke('open_kivra_viewer').then(() => undefined)
  }
  agentCliStart(mode: AgentMode | string, payload: unknown = null, server: AgentServer | string | null = null): Promise<string> {
    return this.invoke('agent_cli_start', { mode, payload: payload ?? null, server: server ?? null })
  }
  /** Never fails. */
  agentCliCancel(run: string): void {
    this.quietly('agent_cli_cancel', { run })
  }
  fleetState(): Promise<FleetState | null> {
    return this.invoke('fleet_state')
  }
  quibTools(): Promise<AiToolEntry[]> {
    return this.invoke('quib_tools')
  }
  setQuibTool(id: string, on: boolean): Promise<void> {
    return this.invoke('set_quib_tool', { id, on }).then(() => undefined)
  }
  quibHoldOff(): Promise<void> {
    return this.invoke('quib_hold_off').then(() => undefined)
  }
  quibMcpCommand(): Promise<[string, string] | null> {
    return this.invoke('quib_mcp_command')
  }
  /** Either a path the host reads, or the image's bytes as the whole body. */
  stageIssueScreenshot(source: { path: string } | Uint8Array): Promise<StagedImage> {
    return source instanceof Uint8Array
      ? this.invokeBytes('stage_issue_screenshot', source)
      : this.invoke('stage_issue_screenshot', { path: source.path })
  }
  stageIssueVideo(path: string, room: number): Promise<StagedVideo> {
    return this.invoke('stage_issue_video', { path, room })
  }
  /** Never fails. */
  discardIssueScreenshots(ids: string[]): void {
    this.quietly('discard_issue_screenshots', { ids })
  }
  screenRecordingGranted(): Promise<boolean | null> {
    return this.invoke('screen_recording_granted')
  }
  openScreenRecordingSettings(): Promise<void> {
    return this.invoke('open_screen_recording_settings').then(() => undefined)
  }
  accessibilityGranted(): Promise<boolean | null> {
    return this.invoke('accessibility_granted')
  }
  requestAccessibility(): Promise<void> {
    return this.invoke('request_accessibility').then(() => undefined)
  }
  clipboardSharing(): Promise<boolean | null> {
    return this.invoke('clipboard_sharing')
  }
  requestClipboardSharing(): Promise<void> {
    return this.invoke('request_clipboard_sharing').then(() => undefined)
  }

  // Shell operations ------------------------------------------------------------

  private shellOp<T>(group: string, op: string, args: Args = {}): Promise<T> {
    return this.invoke<T>(`shell:${group}:${op}`, args)
  }

  readonly window = {
    close: () => this.shellOp<null>('window', 'close').then(() => undefined),
    minimize: () => this.shellOp<null>('window', 'minimize').then(() => undefined),
    startDragging: () => this.shellOp<null>('window', 'start_dragging').then(() => undefined),
    toggleMaximize: () => this.shellOp<null>('window', 'toggle_maximize').then(() => undefined),
    isMaximized: () => this.shellOp<boolean>('window', 'is_maximized'),
    isMinimized: () => this.shellOp<boolean>('window', 'is_minimized'),
    isVisible: () => this.shellOp<boolean>('window', 'is_visible'),
    isFocused: () => this.shellOp<boolean>('window', 'is_focused'),
    isFullscreen: () => this.shellOp<boolean>('window', 'is_fullscreen'),
    isDecorated: () => this.shellOp<boolean>('window', 'is_decorated'),
    isResizable: () => this.shellOp<boolean>('window', 'is_resizable'),
    innerSize: () => this.shellOp<PhysicalSize>('window', 'inner_size'),
    outerSize: () => this.shellOp<PhysicalSize>('window', 'outer_size'),
    innerPosition: () => this.shellOp<PhysicalPosition>('window', 'inner_position'),
    outerPosition: () => this.shellOp<PhysicalPosition>('window', 'outer_position'),
    scaleFactor: () => this.shellOp<number>('window', 'scale_factor'),
    title: () => this.shellOp<string>('window', 'title'),
    theme: () => this.shellOp<Appearance | null>('window', 'theme'),
    currentMonitor: () => this.shellOp<Monitor | null>('window', 'current_monitor'),
    primaryMonitor: () => this.shellOp<Monitor | null>('window', 'primary_monitor'),
    availableMonitors: () => this.shellOp<Monitor[]>('window', 'available_monitors'),
    /** Follows the window's size; the subscription ends with the owner. */
    onResized: (handler: (size: PhysicalSize) => void, options?: SubscribeOptions): Subscription =>
      this.listen<PhysicalSize>(HostEvents.windowResized, handler, options),
  }

  readonly webview = {
    size: () => this.shellOp<PhysicalSize>('webview', 'size'),
    position: () => this.shellOp<PhysicalPosition>('webview', 'position'),
  }

  readonly dialog = {
    /** A path, a list of paths (with `multiple`), or null when the user cancelled. */
    open: (options: OpenDialogOptions = {}) => this.shellOp<string | string[] | null>('dialog', 'open', { ...options }),
  }

  readonly fs = {
    exists: (path: string) => this.shellOp<boolean>('fs', 'exists', { path }),
    stat: (path: string) => this.shellOp<FileStat>('fs', 'stat', { path }),
    readDir: (path: string) => this.shellOp<DirEntry[]>('fs', 'read_dir', { path }),
  }

  readonly path = {
    basename: (path: string) => this.shellOp<string>('path', 'basename', { path }),
    dirname: (path: string) => this.shellOp<string>('path', 'dirname', { path }),
    extname: (path: string) => this.shellOp<string>('path', 'extname', { path }),
    isAbsolute: (path: string) => this.shellOp<boolean>('path', 'is_absolute', { path }),
    join: (...paths: string[]) => this.shellOp<string>('path', 'join', { paths }),
    normalize: (path: string) => this.shellOp<string>('path', 'normalize', { path }),
    resolve: (...paths: string[]) => this.shellOp<string>('path', 'resolve', { paths }),
    resolveDirectory: (directory: WellKnownDirectory) =>
      this.shellOp<string>('path', 'resolve_directory', { directory }),
  }

  readonly app = {
    name: () => this.shellOp<string>('app', 'name'),
    version: () => this.shellOp<string>('app', 'version'),
    identifier: () => this.shellOp<string>('app', 'identifier'),
  }

  // Events --------------------------------------------------------------------

  listen<T>(event: string, handler: (payload: T, raw: string) => void, options?: SubscribeOptions): Subscription {
    return subscribe(this.transport, event, (payload, raw) => handler(payload as T, raw), options)
  }

  onFileChanged(handler: (event: FileChangedEvent) => void, options?: SubscribeOptions): Subscription {
    return this.listen<FileChangedEvent>(HostEvents.fileChanged, handler, options)
  }
  /** Only the events of one file kind. */
  onFileChangedFor(kind: FileKind, handler: (event: FileChangedEvent) => void, options?: SubscribeOptions): Subscription {
    return this.onFileChanged((event) => {
      if (event && event.file === kind) handler(event)
    }, options)
  }
  onSecondInstance(handler: (payload: SecondInstancePayload) => void, options?: SubscribeOptions): Subscription {
    return this.listen<SecondInstancePayload>(HostEvents.secondInstance, handler, options)
  }
  onAppearanceResolved(handler: (appearance: Appearance) => void, options?: SubscribeOptions): Subscription {
    return this.listen<Appearance>(HostEvents.appearanceResolved, handler, options)
  }
  onToolsSynced(handler: (report: ToolsSyncedReport) => void, options?: SubscribeOptions): Subscription {
    return this.listen<ToolsSyncedReport>(HostEvents.toolsSynced, handler, options)
  }
  onAgentCli(handler: (event: AgentEvent) => void, options?: SubscribeOptions): Subscription {
    return this.listen<AgentEvent>(HostEvents.agentCli, handler, options)
  }
  /** The window's native file drag and drop, as one stream; ends as a whole. */
  onDragDrop(handler: (event: DragDropEvent) => void, options?: SubscribeOptions): Subscription {
    const asPaths = (p: unknown): string[] =>
      Array.isArray(p) ? p.filter((x): x is string => typeof x === 'string') : []
    const asPosition = (p: unknown): PhysicalPosition => {
      const o = (p ?? {}) as { x?: unknown; y?: unknown }
      return { x: typeof o.x === 'number' ? o.x : 0, y: typeof o.y === 'number' ? o.y : 0 }
    }
    type Drag = { paths?: unknown; position?: unknown } | null
    const subs = [
      this.listen<Drag>(HostEvents.dragEnter, (p) =>
        handler({ type: 'enter', paths: asPaths(p?.paths), position: asPosition(p?.position) }),
      options),
      this.listen<Drag>(HostEvents.dragOver, (p) => handler({ type: 'over', position: asPosition(p?.position) }), options),
      this.listen<Drag>(HostEvents.dragLeave, () => handler({ type: 'leave' }), options),
      this.listen<Drag>(HostEvents.dragDrop, (p) =>
        handler({ type: 'drop', paths: asPaths(p?.paths), position: asPosition(p?.position) }),
      options),
    ]
    const end = (() => subs.forEach((s) => s())) as Subscription
    Object.defineProperty(end, 'ready', { value: Promise.all(subs.map((s) => s.ready)).then(() => undefined) })
    ;(end.ready as Promise<void>).catch(() => {})
    Object.defineProperty(end, 'active', { get: () => subs.some((s) => s.active) })
    return end
  }
}

let current: HostBridge | null = null

/** The page's bridge, over the injected host unless another was set. */
export function hostBridge(): HostBridge {
  if (!current) current = new HostBridge(injectedTransport())
  return current
}

/** For the scenario harness and tests: the bridge every later `hostBridge()` answers. */
export function setHostBridge(bridge: HostBridge | null): void {
  current = bridge
}

/** Writes a line into the host's log; never fails. */
export function logToHost(level: LogLevel | string, message: string, bridge: HostBridge = hostBridge()): void {
  bridge.logEvent(level, message)
}

/** True when the service is not installed, not running, or its status file is stale. */
export function isServiceDown(status: ServiceStatus): boolean {
  return !status.installed || !status.running || status.statusFile?.stale === true
}
