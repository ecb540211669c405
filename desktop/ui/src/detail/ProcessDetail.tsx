import { ChevronRightIcon, FileSearchIcon, FolderOpenIcon, PencilIcon, RotateCcwIcon, SquareIcon } from 'lucide-react'
import { useCallback, useEffect, useRef, useState, type KeyboardEvent, type ReactNode } from 'react'
import { cn } from '@/lib/cn'
import {
  Button,
  Collapsible,
  CollapsibleContent,
  CollapsibleTrigger,
  Input,
  Label,
  radioItems,
  Select,
  SelectContent,
  SelectItem,
  SelectTrigger,
  SelectValue,
  Tooltip,
  TooltipContent,
  TooltipTrigger,
  useScrollFade,
} from '@/ui'
import type { DetailSection, DetailSections } from '../host/types'
import { isLive, statusText, STATUS_LOOK, type ProcessStatus } from '../model/appStates'
import type { PlatformTexts } from '../model/platformTexts'
import {
  formOf,
  formsEqual,
  launchModeOf,
  normalizeForm,
  priorityOf,
  scheduleNote,
  visibilityOf,
  type FormKey,
  type LaunchMode,
  type Priority,
  type ProcessForm,
  type ProcessRecord,
  type Visibility,
} from '../model/processes'
import type { ScheduleBlock } from '../schedule/blocks'
import { ScheduleEditor } from '../schedule/ScheduleEditor'
import type { PathField } from './paths'
import { PathInput } from './PathInput'
import { launchStamp, timeAgo } from '../lib/dates'

export interface ProcessDetailProps {
  process: ProcessRecord
  status: ProcessStatus
  startedAt: number | undefined
  sections: DetailSections
  onSectionToggle: (section: DetailSection, open: boolean) => void
  texts: PlatformTexts
  onSave: (form: ProcessForm) => void
  onPathsEntered: (processId: string, pairs: [PathField, string][]) => void
  onLaunchMode: (mode: LaunchMode) => void
  onSchedules: (blocks: ScheduleBlock[]) => void
  scheduleTimezone: string
  onPriority: (priority: Priority) => void
  onVisibility: (visibility: Visibility) => void
  onRestart: () => void
  onKill: () => void
  /** Opens the picker for a field; answers the chosen path, or null. */
  onPick: (field: PathField, start: string) => Promise<string | null>
  /** For tests: the time in milliseconds. */
  now?: () => number
}

/** Two writes of one form closer than this are one user action (Enter, then leaving the field). */
export const DOUBLE_WRITE_MS = 100

const PATH_FIELDS: PathField[] = ['exe_path', 'file_path', 'cwd']
// Each chosen segment stands out at least 3:1 from the box around it, in
// both palettes; off is drawn in the strong neutral for that reason.
const MODES: { value: LaunchMode; text: string; fill: string; ink: string }[] = [
  { value: 'off', text: 'off', fill: '--muted-foreground', ink: '--background' },
  { value: 'always', text: 'always on', fill: '--success-solid', ink: '--success-solid-foreground' },
  { value: 'scheduled', text: 'scheduled', fill: '--info-solid', ink: '--info-solid-foreground' },
]

interface Machine {
  committed: ProcessForm
  seen: ProcessForm
  focused: FormKey | null
  pending: boolean
  last: { form: ProcessForm; at: number } | null
}

/** The form of the seven text fields: written when the user leaves a field, never while typing. */
function useProcessForm(process: ProcessRecord, props: Pick<ProcessDetailProps, 'onSave' | 'onPathsEntered' | 'now'>) {
  const initial = formOf(process)
  const [form, setFormState] = useState(initial)
  const formRef = useRef(initial)
  const machine = useRef<Machine>({ committed: initial, seen: initial, focused: null, pending: false, last: null })
  const latest = useRef(process)
  latest.current = process
  const callbacks = useRef(props)
  callbacks.current = props

  const show = useCallback((next: ProcessForm) => {
    formRef.current = next
    setFormState(next)
  }, [])

  // An outside change never overwrites what is being typed.
  useEffect(() => {
    const m = machine.current
    const next = formOf(process)
    if (formsEqual(next, m.seen)) return
    m.seen = next
    if (m.focused !== null) {
      m.pending = true
      return
    }
    m.committed = next
    show(next)
  }, [process, show])

  const commit = useCallback(() => {
    const m = machine.current
    const normal = normalizeForm(formRef.current)
    if (normal.name === '') return
    const stored = formOf(latest.current)
    if (formsEqual(normal, stored)) {
      m.committed = stored
      show(stored)
      return
    }
    const now = (callbacks.current.now ?? (() => performance.now()))()
    if (m.last && formsEqual(m.last.form, normal) && now - m.last.at < DOUBLE_WRITE_MS) return
    m.last = { form: normal, at: now }
    m.seen = normal
    m.committed = normal
    show(normal)
    callbacks.current.onSave(normal)
    const pairs = PATH_FIELDS.filter((k) => normal[k] !== stored[k]).map((k): [PathField, string] => [k, normal[k]])
    const id = latest.current.id
    if (pairs.length > 0) callbacks.current.onPathsEntered(typeof id === 'string' ? id : String(id), pairs)
  }, [show])

  const blur = useCallback(() => {
    const m = machine.current
    m.focused = null
    if (!formsEqual(formRef.current, m.committed)) {
      commit()
      m.pending = false
    } else if (m.pending) {
      const stored = formOf(latest.current)
      m.seen = stored
      m.committed = stored
      show(stored)
      m.pending = false
    }
  }, [commit, show])

  const field = (key: FormKey) => ({
    value: form[key],
    onChange: (e: { target: { value: string } }) => show({ ...formRef.current, [key]: e.target.value }),
    onFocus: () => {
      machine.current.focused = key
    },
    onBlur: blur,
    onKeyDown: (e: KeyboardEvent<HTMLInputElement>) => {
      if (e.key !== 'Enter') return
      e.preventDefault()
      commit()
      e.currentTarget.blur()
    },
  })

  /** A picked path replaces the field's whole text and is written at once. */
  const setAndCommit = (key: FormKey, value: string) => {
    show({ ...formRef.current, [key]: value })
    commit()
  }

  return { form, field, setAndCommit }
}

export const STARTED_REDRAW_MS = 30_000

/** "started … ago", worded afresh every half minute: only this line is drawn again. */
function StartedAgo({ startedAt }: { startedAt: number }) {
  const [, redraw] = useState(0)
  useEffect(() => {
    const t = setInterval(() => redraw((n) => n + 1), STARTED_REDRAW_MS)
    return () => clearInterval(t)
  }, [])
  return (
    <Tooltip>
      <TooltipTrigger asChild>
        <span data-testid="detail-started" data-started-at={startedAt} className="min-w-0 truncate text-xs text-muted-foreground">
          {`started ${timeAgo(startedAt)}`}
        </span>
      </TooltipTrigger>
      <TooltipContent>{`launched ${launchStamp(startedAt)}`}</TooltipContent>
    </Tooltip>
  )
}

function LabelTip({ htmlFor, text, tip, id, className }: { htmlFor?: string; id?: string; text: string; tip: string; className?: string }) {
  return (
    <Tooltip>
      <TooltipTrigger asChild>
        <Label id={id} htmlFor={htmlFor} className={cn('justify-self-start text-muted-foreground', className)}>
          {text}
        </Label>
      </TooltipTrigger>
      <TooltipContent className="max-w-80">{tip}</TooltipContent>
    </Tooltip>
  )
}

function IconButton({
  label,
  tip,
  children,
  className,
  ...props
}: { label: string; tip: string; children: ReactNode; className?: string; disabled?: boolean; onClick?: () => void }) {
  return (
    <Tooltip>
      <TooltipTrigger asChild>
        {/* A disabled button gets no pointer events; the wrapper keeps its tooltip. */}
        <span className="inline-flex">
          <Button variant="outline" size="icon-sm" aria-label={label} className={className} {...props}>
            {children}
          </Button>
        </span>
      </TooltipTrigger>
      <TooltipContent>{tip}</TooltipContent>
    </Tooltip>
  )
}

function Section({
  title,
  note,
  open,
  onOpenChange,
  testId,
  dimmed,
  children,
}: {
  title: string
  note?: string
  open: boolean
  onOpenChange: (open: boolean) => void
  testId: string
  dimmed?: boolean
  children: ReactNode
}) {
  return (
    <Collapsible open={open} onOpenChange={onOpenChange} className="mt-3">
      <CollapsibleTrigger
        data-testid={testId}
        className={cn(
          'flex w-full cursor-pointer items-center gap-1.5 py-1 text-left text-sm text-muted-foreground hover:text-foreground',
          dimmed && 'opacity-60',
        )}
      >
        <ChevronRightIcon aria-hidden="true" className={cn('size-4 transition-transform motion-reduce:transition-none', open && 'rotate-90')} />
        <span>{title}</span>
        {note && <span className="text-xs">{note}</span>}
      </CollapsibleTrigger>
      <CollapsibleContent className="pt-2">{children}</CollapsibleContent>
    </Collapsible>
  )
}

const ROW = 'grid grid-cols-[7rem_minmax(0,1fr)] items-center gap-x-3 gap-y-2'

export function ProcessDetail(props: ProcessDetailProps) {
  const { process, status, startedAt, sections, onSectionToggle, texts } = props
  const { form, field, setAndCommit } = useProcessForm(process, props)
  const [scheduleOpen, setScheduleOpen] = useState(false)
  const body = useRef<HTMLDivElement>(null)
  useScrollFade(body)

  const live = isLive(status)
  const text = statusText(status)
  const mode = launchModeOf(process)
  const off = mode === 'off'
  const modeAt = MODES.findIndex((m) => m.value === mode)
  const modeRadio = radioItems(
    MODES.map((m) => m.value),
    mode,
    (next) => next !== mode && props.onLaunchMode(next),
  )

  const browse = (key: PathField) => {
    void props.onPick(key, form[key]).then((chosen) => {
      if (chosen !== null) setAndCommit(key, chosen)
    })
  }

  const pathRow = (key: PathField, label: string, tip: string, aria: string, placeholder: string, icon: ReactNode) => (
    <>
      <LabelTip htmlFor={key} text={label} tip={tip} />
      <div className="flex min-w-0 items-center gap-2">
        <PathInput id={key} placeholder={placeholder} className="h-8 font-mono text-xs md:text-xs" {...field(key)} />
        <Button variant="outline" size="icon-sm" aria-label={aria} onClick={() => browse(key)}>
          {icon}
        </Button>
      </div>
    </>
  )

  const numberPair = (key: FormKey, label: string, tip: string) => (
    <div className={ROW} key={key}>
      <LabelTip htmlFor={key} text={label} tip={tip} />
      <Input id={key} inputMode="numeric" className="h-8 w-20" {...field(key)} />
    </div>
  )

  return (
    <div data-testid="process-detail" className="flex h-full min-h-0 flex-col">
      {/* In a narrow pane only the start time moves to a second line, under
          the name; the label and the buttons stay level with the name field. */}
      <div data-testid="detail-header" className={cn(ROW, 'items-start border-b px-6 py-4')}>
        <LabelTip
          htmlFor="name"
          text="name"
          tip="the display name for this process — how it appears here and on the dashboard"
          className="h-8"
        />
        <div className="grid min-w-0 grid-cols-[minmax(0,1fr)_auto] items-start gap-x-3">
          <div className="flex min-w-0 flex-wrap items-center gap-x-3 gap-y-1">
            <Input id="name" placeholder="name of your process" className="h-8 max-w-64 min-w-24 flex-[1_1_8rem]" {...field('name')} />
            <Tooltip>
              <TooltipTrigger asChild>
                <span data-testid="detail-status" className="text-sm whitespace-nowrap" style={{ color: `var(${STATUS_LOOK[status].color})` }}>
                  {text}
                </span>
              </TooltipTrigger>
              <TooltipContent>what the service reports for this process right now</TooltipContent>
            </Tooltip>
            {live && startedAt !== undefined && <StartedAgo startedAt={startedAt} />}
          </div>
          <div className="flex gap-2">
            <IconButton
              label="restart process"
              tip={live ? 'restart — stop it and let the service start it again' : `restart — nothing to restart while this process is ${text}`}
              disabled={!live}
              onClick={props.onRestart}
            >
              <RotateCcwIcon aria-hidden="true" />
            </IconButton>
            <IconButton
              label="kill process"
              tip={live ? 'kill — terminate it now, without a crash alert' : `kill — nothing to terminate while this process is ${text}`}
              disabled={!live}
              onClick={props.onKill}
              className="text-destructive hover:text-destructive"
            >
              <SquareIcon aria-hidden="true" />
            </IconButton>
          </div>
        </div>
      </div>
      <div ref={body} className="@container min-h-0 flex-1 overflow-y-auto px-6 pb-6">
        <Section title="what to run" open={sections.whatToRun} onOpenChange={(o) => onSectionToggle('whatToRun', o)} testId="what-to-run-toggle">
          <div className={ROW}>
            {pathRow('exe_path', texts.label, texts.tooltip, texts.browseAria, texts.placeholder, <FileSearchIcon aria-hidden="true" />)}
            {pathRow(
              'file_path',
              'path / args',
              texts.fileTooltip,
              'browse for a file',
              'a file to open, or command line arguments',
              <FileSearchIcon aria-hidden="true" />,
            )}
            {pathRow(
              'cwd',
              'cwd',
              'the folder the process starts in — set it when your app loads files by relative paths',
              'browse for a working directory',
              'the working directory for your process',
              <FolderOpenIcon aria-hidden="true" />,
            )}
          </div>
        </Section>

        <Section title="when to run" open={sections.whenToRun} onOpenChange={(o) => onSectionToggle('whenToRun', o)} testId="when-to-run-toggle">
          <div className="flex flex-col gap-3">
            <div className={ROW}>
              <LabelTip
                id="launch-mode-label"
                text="launch mode"
                tip="off: zorvane leaves it alone · always on: kept running 24/7 and relaunched if it crashes · scheduled: runs during the time windows you set"
              />
              <div className="flex min-w-0 max-w-96 items-stretch rounded-md border">
                <div data-testid="launch-mode" role="radiogroup" aria-labelledby="launch-mode-label" className="relative flex h-8 flex-1 p-0.5">
                  <span
                    data-testid="launch-mode-indicator"
                    aria-hidden="true"
                    className="absolute inset-y-0.5 left-0.5 w-[calc((100%-4px)/3)] rounded-sm transition-[transform,background-color] duration-200 motion-reduce:transition-none"
                    style={{ transform: `translateX(${modeAt * 100}%)`, backgroundColor: `var(${MODES[modeAt].fill})` }}
                  />
                  {MODES.map((m) => (
                    <button
                      key={m.value}
                      type="button"
                      {...modeRadio(m.value)}
                      data-testid={`launch-mode-${m.value}`}
                      onClick={() => m.value !== mode && props.onLaunchMode(m.value)}
                      className={cn(
                        'relative z-10 flex-1 cursor-pointer rounded-sm px-2 text-xs whitespace-nowrap transition-colors',
                        m.value !== mode && 'text-muted-foreground hover:bg-muted/50',
                      )}
                      style={m.value === mode ? { color: `var(${m.ink})` } : undefined}
                    >
                      {m.text}
                    </button>
                  ))}
                </div>
                <Tooltip>
                  <TooltipTrigger asChild>
                    <button
                      type="button"
                      data-testid="edit-schedule"
                      aria-label="edit schedule"
                      onClick={() => setScheduleOpen(true)}
                      className="flex w-9 cursor-pointer items-center justify-center border-l text-muted-foreground hover:text-foreground [&_svg]:size-4"
                    >
                      <PencilIcon aria-hidden="true" />
                    </button>
                  </TooltipTrigger>
                  <TooltipContent>edit schedule</TooltipContent>
                </Tooltip>
              </div>
              {mode === 'scheduled' && (
                <p data-testid="schedule-note" className="col-start-2 truncate text-xs text-muted-foreground">
                  {scheduleNote(process)}
                </p>
              )}
            </div>
            <div
              data-testid="when-to-run-timing"
              data-dimmed={off ? '' : undefined}
              className={cn('grid gap-y-2 @2xl:grid-cols-2', off && 'opacity-70 focus-within:opacity-100')}
            >
              {numberPair(
                'time_delay',
                'delay (sec)',
                "seconds to wait before launching this process on startup — stagger heavy apps so they don't fight over the gpu",
              )}
              {numberPair(
                'time_to_init',
                'wait (sec)',
                'seconds to wait after launch before monitoring starts — give slow apps time to boot before crash checks apply',
              )}
            </div>
          </div>
        </Section>

        <Section
          title="how to run"
          note={off ? '· applies once a launch mode is set' : undefined}
          dimmed={off}
          open={sections.howToRun}
          onOpenChange={(o) => onSectionToggle('howToRun', o)}
          testId="how-to-run-toggle"
        >
          <div
            data-testid="how-to-run-fields"
            data-dimmed={off ? '' : undefined}
            className={cn('grid gap-y-2 @2xl:grid-cols-2 @4xl:grid-cols-3', off && 'opacity-70 focus-within:opacity-100')}
          >
            {numberPair('relaunch_attempts', 'attempts', 'max relaunch attempts before an automatic machine restart is initiated — 0 is unlimited')}
            {texts.launchOptions && (
              <>
                <div className={ROW}>
                  <LabelTip
                    htmlFor="priority"
                    text="priority"
                    tip="windows cpu priority for this process — leave normal unless it must outrank everything else"
                  />
                  <Select value={priorityOf(process)} onValueChange={(v) => v !== priorityOf(process) && props.onPriority(v as Priority)}>
                    <SelectTrigger id="priority" data-testid="priority" className="h-8 w-32">
                      <SelectValue />
                    </SelectTrigger>
                    <SelectContent>
                      {(['Low', 'Normal', 'High', 'Realtime'] as const).map((p) => (
                        <SelectItem key={p} value={p}>
                          {p.toLowerCase()}
                        </SelectItem>
                      ))}
                    </SelectContent>
                  </Select>
                </div>
                <div className={ROW}>
                  <LabelTip
                    htmlFor="visibility"
                    text="visibility"
                    tip="window visibility on launch — hidden suppresses the console window (ideal for background scripts); apps that create their own windows stay visible"
                  />
                  <Select
                    value={visibilityOf(process)}
                    onValueChange={(v) => v !== visibilityOf(process) && props.onVisibility(v as Visibility)}
                  >
                    <SelectTrigger id="visibility" data-testid="visibility" className="h-8 w-32">
                      <SelectValue />
                    </SelectTrigger>
                    <SelectContent>
                      {(['Normal', 'Hidden'] as const).map((v) => (
                        <SelectItem key={v} value={v}>
                          {v.toLowerCase()}
                        </SelectItem>
                      ))}
                    </SelectContent>
                  </Select>
                </div>
              </>
            )}
          </div>
        </Section>
      </div>
      {scheduleOpen && (
        <ScheduleEditor
          schedules={process.schedules}
          scheduleTimezone={props.scheduleTimezone}
          onClose={() => setScheduleOpen(false)}
          onSave={props.onSchedules}
        />
      )}
    </div>
  )
}
