import {
  BookOpenIcon,
  BugIcon,
  CopyIcon,
  FileCogIcon,
  LogInIcon,
  LogOutIcon,
  MenuIcon,
  MinusIcon,
  MonitorPlayIcon,
  RotateCcwIcon,
  RotateCwIcon,
  ScrollTextIcon,
  SettingsIcon,
  SquareIcon,
  XIcon,
  type LucideIcon,
} from 'lucide-react'
import { useEffect, useRef, useState, type MouseEvent, type ReactNode } from 'react'
import { cn } from '@/lib/cn'
import {
  DropdownMenu,
  DropdownMenuContent,
  DropdownMenuItem,
  DropdownMenuSeparator,
  DropdownMenuTrigger,
  raisedSurface,
  useTitlebarInset,
} from '@/ui'
import type { HostBridge } from '../host/bridge'
import type { Platform } from '../host/platform'
import { EyeMark } from './EyeMark'

/** Presses on these start no window drag. */
const INTERACTIVE = 'button, a, input, textarea, select, [role="menu"], [role="menuitem"]'

export interface AppMenuItem {
  text: string
  testId: string
  icon: LucideIcon
  run: () => void
  /** A separator follows the item. */
  separatorAfter?: boolean
}

export function TitleBar({
  bridge,
  platform,
  menu,
}: {
  bridge: HostBridge
  platform: Platform
  menu: AppMenuItem[]
}) {
  const mac = platform === 'macos'
  // The whole bar drags the window once the pressed pointer moves, so a
  // press alone stays a press and a double press can toggle maximise.
  const pressed = useRef(false)
  const bar = useRef<HTMLElement>(null)
  useTitlebarInset(bar)
  const onBar = (event: MouseEvent<HTMLElement>) =>
    !(event.target instanceof Element && event.target.closest(INTERACTIVE))
  const onMouseDown = (event: MouseEvent<HTMLElement>) => {
    pressed.current = event.button === 0 && onBar(event)
  }
  const onMouseMove = (event: MouseEvent<HTMLElement>) => {
    if (!pressed.current) return
    pressed.current = false
    if (event.buttons & 1) bridge.window.startDragging().catch(() => {})
  }
  const onDoubleClick = (event: MouseEvent<HTMLElement>) => {
    if (event.button === 0 && onBar(event)) bridge.window.toggleMaximize().catch(() => {})
  }
  return (
    <header
      ref={bar}
      data-titlebar
      data-testid="titlebar"
      onMouseDown={onMouseDown}
      onMouseMove={onMouseMove}
      onMouseUp={() => (pressed.current = false)}
      onDoubleClick={onDoubleClick}
      className={cn(
        'relative z-[60] flex shrink-0 items-center gap-2.5 border-b bg-background select-none',
        mac ? 'h-[52px] pl-24' : 'h-10 pl-4',
      )}
    >
      <EyeMark size={18} className="pointer-events-none shrink-0" />
      <span className="pointer-events-none text-sm font-medium">zorvane</span>
      <div data-testid="titlebar-drag" className="h-full min-w-0 flex-1" />
      <div className="flex h-full items-stretch">
        <AppMenu items={menu} />
        {!mac && <WindowControls bridge={bridge} />}
      </div>
    </header>
  )
}

export function AppMenu({ items }: { items: AppMenuItem[] }) {
  return (
    <DropdownMenu modal={false}>
      <DropdownMenuTrigger
        data-testid="app-menu-trigger"
        aria-label="menu"
        className="btn-sweep flex h-full w-[46px] cursor-pointer items-center justify-center text-muted-foreground outline-none hover:text-foreground data-[state=open]:text-foreground"
      >
        <MenuIcon aria-hidden="true" className="size-4" />
      </DropdownMenuTrigger>
      <DropdownMenuContent align="end" className={cn('w-52', raisedSurface)} data-testid="app-menu">
        {items.map((item) => (
          <MenuRow key={item.testId} item={item} />
        ))}
      </DropdownMenuContent>
    </DropdownMenu>
  )
}

function MenuRow({ item }: { item: AppMenuItem }): ReactNode {
  const Icon = item.icon
  return (
    <>
      <DropdownMenuItem data-testid={item.testId} onSelect={() => item.run()}>
        <Icon aria-hidden="true" />
        {item.text}
      </DropdownMenuItem>
      {item.separatorAfter && <DropdownMenuSeparator />}
    </>
  )
}

export const MENU_ICONS = {
  kivra: MonitorPlayIcon,
  docs: BookOpenIcon,
  report: BugIcon,
  config: FileCogIcon,
  logs: ScrollTextIcon,
  settings: SettingsIcon,
  restartService: RotateCcwIcon,
  reload: RotateCwIcon,
  leave: LogOutIcon,
  join: LogInIcon,
} as const

const controlClass =
  'flex h-full w-[46px] cursor-pointer items-center justify-center text-muted-foreground outline-none transition-colors hover:text-foreground'

export function WindowControls({ bridge }: { bridge: HostBridge }) {
  const [maximized, setMaximized] = useState(false)
  useEffect(() => {
    const life = new AbortController()
    const ask = () =>
      bridge.window
        .isMaximized()
        .then((m) => {
          if (!life.signal.aborted) setMaximized(m === true)
        })
        .catch(() => {})
    ask()
    bridge.window.onResized(() => ask(), { signal: life.signal })
    return () => life.abort()
  }, [bridge])
  return (
    <>
      <ControlButton label="minimise" hoverClass="hover:bg-accent" onClick={() => bridge.window.minimize()}>
        <MinusIcon aria-hidden="true" className="size-4" />
      </ControlButton>
      <ControlButton
        label={maximized ? 'restore' : 'maximise'}
        testId="window-maximize"
        maximized={maximized}
        hoverClass="hover:bg-accent"
        onClick={() => bridge.window.toggleMaximize()}
      >
        {maximized ? (
          <CopyIcon aria-hidden="true" className="size-3.5 -scale-x-100" />
        ) : (
          <SquareIcon aria-hidden="true" className="size-3.5" />
        )}
      </ControlButton>
      <ControlButton
        label="close"
        hoverClass="hover:bg-destructive hover:text-danger-solid-foreground"
        onClick={() => bridge.window.close()}
      >
        <XIcon aria-hidden="true" className="size-4" />
      </ControlButton>
    </>
  )
}

function ControlButton({
  label,
  testId,
  maximized,
  hoverClass,
  onClick,
  children,
}: {
  label: string
  testId?: string
  maximized?: boolean
  hoverClass: string
  /** Its failure is of no use to the user and is dropped. */
  onClick: () => Promise<unknown>
  children: ReactNode
}) {
  return (
    <button
      type="button"
      aria-label={label}
      data-testid={testId}
      data-maximized={maximized ? '' : undefined}
      className={cn(controlClass, hoverClass)}
      onClick={() => onClick().catch(() => {})}
    >
      {children}
    </button>
  )
}
