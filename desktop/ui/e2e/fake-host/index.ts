import type { Page } from 'playwright-core'
import { installFakeHostInPage, type FakeAnswer, type FakeCall, type FakePageConfig, type Platform } from './page'

export type { FakeAnswer, FakeCall, Platform }

/** The program's own commands; a name outside this list is unknown to the host. */
export const KNOWN_COMMANDS = [
  'resolved_appearance', 'appearance_theme', 'set_appearance_theme', 'detail_sections',
  'set_detail_section', 'sidebar_collapsed', 'set_sidebar_collapsed', 'sidebar_width',
  'set_sidebar_width', 'read_zorvane_json', 'write_zorvane_json', 'terminate_pid', 'path_status',
  'log_event', 'hostname', 'launch_args', 'open_external_url', 'open_zorvane_path',
  'request_clipboard_sharing', 'clipboard_sharing', 'request_accessibility', 'accessibility_granted',
  'open_screen_recording_settings', 'screen_recording_granted', 'service_status', 'service_start',
  'service_stop', 'startup_link_enabled', 'set_startup_link', 'open_kivra_viewer',
  'kivra_viewer_installed', 'agent_cli_start', 'agent_cli_cancel', 'stage_issue_screenshot',
  'stage_issue_video', 'discard_issue_screenshots', 'quib_tools', 'set_quib_tool', 'quib_hold_off',
  'fleet_state', 'quib_mcp_command', 'service_restart', 'probe_file', 'stage_clipboard_image',
] as const

export type FakeHostOptions = {
  /** The platform the page believes it runs on. Default "linux". */
  platform?: Platform
  /**
   * Files of the data folder by relative path ("config/config.json"), or
   * anywhere by absolute path. A string is stored as the exact file text
   * (so a test controls key order and layout); anything else is written as
   * JSON.
   */
  files?: Record<string, unknown>
  /** Extra folders that exist (relative to the data folder or absolute). */
  folders?: string[]
  /**
   * Scripted answers by command or shell operation name; they take
   * precedence over the fake's own behaviour. A list is used one per call,
   * its last entry for every call after that.
   */
  answers?: Record<string, FakeAnswer | FakeAnswer[]>
  /** Answers of "shell:dialog:open", one per call; null (cancelled) once used up. */
  dialogAnswers?: unknown[]
  app?: Partial<FakePageConfig['app']>
}

const roots: Record<Platform, { dataRoot: string; home: string }> = {
  linux: { dataRoot: '/var/lib/zorvane', home: '/home/tester' },
  macos: { dataRoot: '/Library/Application Support/Zorvane', home: '/Users/tester' },
  windows: { dataRoot: 'C:\\ProgramData\\Zorvane', home: 'C:\\Users\\tester' },
}

const asList = (a: FakeAnswer | FakeAnswer[]) => (Array.isArray(a) ? a : [a])

type Control = {
  calls(): FakeCall[]
  emitRaw(event: string, raw: string): number
  listenerCount(event: string): number
  file(path: string): string | undefined
  setFile(path: string, text: string): void
  removeFile(path: string): void
  addFolder(path: string): void
  setAnswers(name: string, list: FakeAnswer[]): void
  queueDialog(...answers: unknown[]): void
}
type ControlKey = keyof Control

/**
 * A stand-in for the desktop program behind the page: it provides the
 * frozen `window.__ZORVANE__` global before any page script runs, keeps an
 * in-memory data folder, answers commands and records every call. Each
 * navigation starts from the options given here.
 */
export class FakeHost {
  readonly platform: Platform
  readonly dataRoot: string

  private constructor(
    private readonly page: Page,
    platform: Platform,
  ) {
    this.platform = platform
    this.dataRoot = roots[platform].dataRoot
  }

  static async install(page: Page, options: FakeHostOptions = {}): Promise<FakeHost> {
    const platform = options.platform ?? 'linux'
    const files: Record<string, string> = {}
    for (const [path, content] of Object.entries(options.files ?? {})) {
      files[path] = typeof content === 'string' ? content : JSON.stringify(content, null, 4)
    }
    const answers: Record<string, FakeAnswer[]> = {}
    for (const [name, a] of Object.entries(options.answers ?? {})) answers[name] = asList(a)
    const config: FakePageConfig = {
      platform,
      ...roots[platform],
      files,
      folders: options.folders ?? ['config', 'tmp', 'logs'],
      answers,
      dialogAnswers: options.dialogAnswers ?? [],
      app: { name: 'zorvane', version: '4.2.16', identifier: 'com.zorvane.desktop', ...options.app },
      // The Windows program has no service_restart; the page writes a flag file there instead.
      knownCommands: KNOWN_COMMANDS.filter((c) => platform !== 'windows' || c !== 'service_restart'),
    }
    await page.addInitScript(installFakeHostInPage, config)
    return new FakeHost(page, platform)
  }

  private run<K extends ControlKey>(key: K, ...args: Parameters<Control[K]>): Promise<ReturnType<Control[K]>> {
    return this.page.evaluate(
      ([k, a]) => {
        const control = (window as unknown as { __zorvaneFake: Record<string, (...x: unknown[]) => unknown> })
          .__zorvaneFake
        return control[k as string](...(a as unknown[]))
      },
      [key, args] as const,
    ) as Promise<ReturnType<Control[K]>>
  }

  /** Every call the page made, in order. */
  calls(): Promise<FakeCall[]> {
    return this.run('calls')
  }

  async callsTo(name: string): Promise<FakeCall[]> {
    return (await this.calls()).filter((c) => c.name === name)
  }

  /** Emits an event to the page's listeners; answers how many received it. */
  emit(event: string, payload: unknown = null): Promise<number> {
    return this.run('emitRaw', event, JSON.stringify(payload))
  }

  /** Emits an event whose payload is given as exact JSON text. */
  emitRaw(event: string, raw: string): Promise<number> {
    return this.run('emitRaw', event, raw)
  }

  listenerCount(event: string): Promise<number> {
    return this.run('listenerCount', event)
  }

  /** The exact text of a file of the in-memory folder, or undefined. */
  file(path: string): Promise<string | undefined> {
    return this.run('file', path)
  }

  /** Writes a file as the outside service would (no event is sent). */
  setFile(path: string, content: unknown): Promise<void> {
    return this.run('setFile', path, typeof content === 'string' ? content : JSON.stringify(content, null, 4))
  }

  removeFile(path: string): Promise<void> {
    return this.run('removeFile', path)
  }

  addFolder(path: string): Promise<void> {
    return this.run('addFolder', path)
  }

  answer(name: string, answer: FakeAnswer | FakeAnswer[]): Promise<void> {
    return this.run('setAnswers', name, asList(answer))
  }

  queueDialog(...answers: unknown[]): Promise<void> {
    return this.run('queueDialog', ...answers)
  }

  /** A native file drop onto the window: enter, over, then drop. */
  async drop(paths: string[], position = { x: 200, y: 200 }): Promise<void> {
    await this.emit('shell://drag-enter', { paths, position })
    await this.emit('shell://drag-over', { position })
    await this.emit('shell://drag-drop', { paths, position })
  }

  /** A native drag that enters and leaves without dropping. */
  async dragAway(paths: string[], position = { x: 200, y: 200 }): Promise<void> {
    await this.emit('shell://drag-enter', { paths, position })
    await this.emit('shell://drag-over', { position })
    await this.emit('shell://drag-leave', null)
  }
}
