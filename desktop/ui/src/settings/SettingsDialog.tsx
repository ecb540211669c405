import { MonitorIcon, MoonIcon, PlugIcon, ShieldCheckIcon, SlidersHorizontalIcon, SunIcon, type LucideIcon } from 'lucide-react'
import { useEffect, useState } from 'react'
import { cn } from '@/lib/cn'
import { Button, Dialog, DialogBody, DialogContent, DialogDescription, DialogTitle, FieldRow, focusDialogOnOpen, radioItems, Switch } from '@/ui'
import type { HostBridge } from '../host/bridge'
import type { Platform } from '../host/platform'
import type { ThemeChoice } from '../host/types'
import type { HostFacts } from '../app/shellContext'
import { QuibMcpPage } from './QuibMcpPage'

type PageKey = 'general' | 'quib' | 'permissions'
const PAGES: { key: PageKey; title: string; icon: LucideIcon }[] = [
  { key: 'general', title: 'general', icon: SlidersHorizontalIcon },
  { key: 'quib', title: 'quib mcp', icon: PlugIcon },
  { key: 'permissions', title: 'permissions', icon: ShieldCheckIcon },
]
const THEMES: { value: ThemeChoice; icon: LucideIcon }[] = [
  { value: 'system', icon: MonitorIcon },
  { value: 'dark', icon: MoonIcon },
  { value: 'light', icon: SunIcon },
]

export interface SettingsDialogProps {
  open: boolean
  onOpenChange: (open: boolean) => void
  bridge: HostBridge
  platform: Platform
  paired: boolean
  siteName: string | null
  pending: boolean
  turnedOff: number
  startOnLogin: boolean | null
  onStartOnLoginChange: (enabled: boolean) => void
  onTurnOn: () => void
  onTurnOff: () => void
  host: HostFacts
}

function isCommand(value: unknown): value is [string, string] {
  return Array.isArray(value) && value.length === 2 && value.every((v) => typeof v === 'string')
}

export function SettingsDialog(props: SettingsDialogProps) {
  const { open, onOpenChange, bridge, platform } = props
  const [page, setPage] = useState<PageKey>('general')
  const [command, setCommand] = useState<[string, string] | null>(null)

  useEffect(() => {
    if (!open) return
    let live = true
    setPage('general')
    bridge.quibMcpCommand().then(
      (c) => live && setCommand(isCommand(c) ? c : null),
      () => live && setCommand(null),
    )
    return () => {
      live = false
    }
  }, [open, bridge])

  const shown = PAGES.filter((p) => p.key === 'general' || (p.key === 'quib' ? command !== null : platform === 'macos'))
  const current = shown.find((p) => p.key === page) ?? shown[0]

  return (
    <Dialog open={open} onOpenChange={onOpenChange}>
      <DialogContent
        data-testid="settings-dialog"
        onOpenAutoFocus={focusDialogOnOpen}
        className="h-[30rem] max-w-[min(42rem,calc(100%-2rem))] gap-0 overflow-hidden p-0 sm:flex-row"
      >
        <DialogDescription className="sr-only">appearance, start on login and the ai-tool integration</DialogDescription>
        <nav
          aria-label="settings pages"
          className="flex shrink-0 gap-1 border-b border-border p-2 sm:w-44 sm:flex-col sm:border-r sm:border-b-0 sm:p-3"
        >
          <p className="hidden px-2 pb-2 text-xs font-medium text-muted-foreground sm:block">settings</p>
          {shown.map(({ key, title, icon: Icon }) => (
            <button
              key={key}
              type="button"
              data-testid={`settings-nav-${key}`}
              aria-current={current.key === key ? 'page' : undefined}
              onClick={() => setPage(key)}
              className={cn(
                // The accent wash, unlike the secondary one, differs from the
                // dialog's own surface in the dark palette too.
                'flex items-center gap-2 rounded-md px-2 py-1.5 text-left text-sm hover:bg-accent/60',
                current.key === key && 'bg-accent font-medium text-accent-foreground',
              )}
            >
              <Icon aria-hidden="true" className="size-4" />
              {title}
            </button>
          ))}
        </nav>
        <section className="flex min-h-0 min-w-0 flex-1 flex-col gap-4 pt-6">
          <DialogTitle className="shrink-0 px-6 pr-12">{current.title}</DialogTitle>
          <DialogBody className="mx-0 mb-0 flex-1 pb-6">
            {current.key === 'general' && <GeneralPage {...props} />}
            {current.key === 'quib' && command !== null && (
              <QuibMcpPage
                bridge={bridge}
                paired={props.paired}
                siteName={props.siteName}
                pending={props.pending}
                command={command}
                turnedOff={props.turnedOff}
                onTurnOn={props.onTurnOn}
                onTurnOff={props.onTurnOff}
              />
            )}
            {current.key === 'permissions' && <PermissionsPage bridge={bridge} host={props.host} />}
          </DialogBody>
        </section>
      </DialogContent>
    </Dialog>
  )
}

function GeneralPage({ bridge, startOnLogin, onStartOnLoginChange }: SettingsDialogProps) {
  const [theme, setTheme] = useState<ThemeChoice>('system')
  useEffect(() => {
    let live = true
    bridge.appearanceTheme().then(
      (t) => live && THEMES.some((c) => c.value === t) && setTheme(t),
      () => {},
    )
    return () => {
      live = false
    }
  }, [bridge])
  const choose = (t: ThemeChoice) => {
    setTheme(t)
    bridge.setAppearanceTheme(t).catch(() => {})
  }
  const themeRadio = radioItems(
    THEMES.map((t) => t.value),
    theme,
    (t) => t !== theme && choose(t),
  )
  return (
    <div className="flex flex-col gap-5">
      <div className="flex flex-col gap-2">
        <p id="settings-appearance-label" className="text-sm font-medium">
          appearance
        </p>
        <div role="radiogroup" aria-labelledby="settings-appearance-label" className="flex flex-wrap gap-2">
          {THEMES.map(({ value, icon: Icon }) => (
            <button
              key={value}
              type="button"
              {...themeRadio(value)}
              data-testid={`settings-appearance-${value}`}
              onClick={() => choose(value)}
              className={cn(
                'flex items-center gap-2 rounded-md border px-3 py-2 text-sm',
                theme === value ? 'border-primary bg-accent' : 'border-border hover:bg-accent/60',
              )}
            >
              <Icon aria-hidden="true" className="size-4" />
              {value}
            </button>
          ))}
        </div>
      </div>
      {startOnLogin !== null && (
        <FieldRow id="settings-start-on-login" label="start on login" hint="the tray menu has the same switch.">
          <Switch
            id="settings-start-on-login"
            data-testid="settings-start-on-login"
            checked={startOnLogin}
            onCheckedChange={onStartOnLoginChange}
          />
        </FieldRow>
      )}
    </div>
  )
}

function PermissionsPage({ bridge, host }: { bridge: HostBridge; host: HostFacts }) {
  const rows: { key: string; label: string; allowed: boolean | null; open: () => Promise<void> }[] = [
    { key: 'screen-recording', label: 'screen recording', allowed: host.screenRecording, open: () => bridge.openScreenRecordingSettings() },
    { key: 'accessibility', label: 'accessibility', allowed: host.accessibility, open: () => bridge.requestAccessibility() },
    { key: 'clipboard', label: 'clipboard sharing', allowed: host.clipboardSharing, open: () => bridge.requestClipboardSharing() },
  ]
  return (
    <div className="flex flex-col gap-3">
      <p className="text-sm text-muted-foreground">remote view needs these to show and control this machine.</p>
      {rows.map((r) => (
        <div key={r.key} data-testid={`settings-permission-${r.key}`} className="flex items-center justify-between gap-3 rounded-md border border-border p-3">
          <div className="flex flex-col">
            <span className="text-sm">{r.label}</span>
            <span className={cn('text-xs', r.allowed ? 'text-success' : 'text-muted-foreground')}>{r.allowed ? 'allowed' : 'not allowed'}</span>
          </div>
          <Button size="sm" variant="outline" onClick={() => void r.open().catch(() => {})}>
            open settings
          </Button>
        </div>
      ))}
    </div>
  )
}
