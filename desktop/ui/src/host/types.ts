// Records the host sends and takes, as the page reads them.

import type { JsonValue } from '../model/orderedJson'

export type FileKind = 'config' | 'app_states' | 'service_status'

/** Data files relative to the data folder. */
export const DataFiles = {
  config: 'config/config.json',
  appStates: 'tmp/app_states.json',
  serviceStatus: 'tmp/service_status.json',
} as const

export const UPDATE_IN_PROGRESS_FILE = 'logs/update_in_progress.json'
export const RESTART_FLAG_FILE = 'tmp/restart.flag'

export interface FileChangedEvent {
  file: FileKind
  path: string
  at: number
}

export interface SecondInstancePayload {
  argv: string[]
  cwd: string
}

export interface AgentEvent {
  run: string
  stream: 'stdout' | 'stderr' | 'exit' | string
  line: string | null
  code: number | null
}

export interface SyncFailure {
  label: string
  action: 'add' | 'remove'
  error: string
}

export interface ToolsSyncedReport {
  added: string[]
  removed: string[]
  failed: SyncFailure[]
}

export type Appearance = 'dark' | 'light'
export type ThemeChoice = 'system' | 'dark' | 'light'

export interface JsonWriteResult {
  lock: 'acquired' | 'abandoned' | 'timeout' | 'unavailable'
  waitedMs: number
  attempts: number
  bytes: number
}

export type PathKind = 'file' | 'folder' | 'missing' | 'unknown' | 'file-link' | 'folder-link' | 'broken-link'

export interface RecordedIdentity {
  createTime: number
  exe: string | null
}

export interface TerminateResult {
  method: 'not_found' | 'wm_close' | 'terminated'
  waitedMs: number
  windowsClosed: number
  imagePath: string | null
}

export interface DetailSections {
  whatToRun: boolean
  whenToRun: boolean
  howToRun: boolean
}
export type DetailSection = keyof DetailSections

export interface StatusFileInfo {
  exists: boolean
  ageSecs: number | null
  stale: boolean
}

export interface ServiceStatus {
  installed: boolean
  running: boolean
  state: string
  startType: string
  statusFile: StatusFileInfo
}

export interface ServiceAction {
  method: 'noop' | 'scm' | 'elevated'
  stateBefore: string
}

export interface FleetState {
  granted: boolean
  maxTier: number | null
  wholeSite: boolean
  machineIds: string[]
  adminUrl: string | null
}

export interface AiToolEntry {
  id: string
  label: string
  found: boolean
  on: boolean
  configured: boolean
}

export interface StagedImage {
  id: string
  size: number
  kind: 'png' | 'jpeg' | 'webp'
  preview: string
}

export interface StagedVideo {
  id: string
  size: number
  kind: 'mp4' | 'mov' | 'webm'
  name: string
}

export type LogLevel = 'error' | 'warn' | 'info' | 'debug'

export type AgentMode = 'join' | 'leave' | 'report-issue' | 'reboot-now' | 'dismiss-reboot' | 'quib-off'
export type AgentServer = 'dev' | 'prod'

// Shell operations -----------------------------------------------------------

export interface PhysicalSize {
  width: number
  height: number
}
export interface PhysicalPosition {
  x: number
  y: number
}
export interface Monitor {
  name: string | null
  size: PhysicalSize
  position: PhysicalPosition
  scaleFactor: number
}

export interface DialogFilter {
  name: string
  extensions: string[]
}
export interface OpenDialogOptions {
  multiple?: boolean
  directory?: boolean
  filters?: DialogFilter[]
  title?: string
  defaultPath?: string
}

export interface FileStat {
  isFile: boolean
  isDirectory: boolean
  isSymlink: boolean
  size: number
  mtime: number | null
}

export interface DirEntry {
  name: string
  isFile: boolean
  isDirectory: boolean
  isSymlink: boolean
}

export type WellKnownDirectory =
  | 'home'
  | 'desktop'
  | 'document'
  | 'download'
  | 'picture'
  | 'video'
  | 'audio'
  | 'config'
  | 'data'
  | 'cache'
  | 'temp'
  | 'local_data'

export type DragDropEvent =
  | { type: 'enter'; paths: string[]; position: PhysicalPosition }
  | { type: 'over'; position: PhysicalPosition }
  | { type: 'leave' }
  | { type: 'drop'; paths: string[]; position: PhysicalPosition }

export type { JsonValue }
