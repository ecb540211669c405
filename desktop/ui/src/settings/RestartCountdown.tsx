import { useEffect, useRef, useState } from 'react'
import {
  Button,
  Dialog,
  DialogBody,
  DialogContent,
  DialogDescription,
  DialogFooter,
  DialogHeader,
  DialogTitle,
  FailureCallout,
  FieldRow,
  focusDialogOnOpen,
  Switch,
} from '@/ui'
import type { HostBridge } from '../host/bridge'
import { errorText } from '../host/transport'
import { runAgentMode } from '../stores/agentRuns'

export const COUNTDOWN_S = 120

export interface CountdownState {
  remaining: number
  paused: boolean
}

/** Minutes, a colon and two-digit seconds. */
export function formatRemaining(seconds: number): string {
  const s = Math.max(0, Math.floor(seconds))
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, '0')}`
}

export interface RestartCountdownProps {
  open: boolean
  bridge: HostBridge
  onClose: () => void
}

/** Restarts the machine after two minutes unless the user pauses or cancels. */
export function RestartCountdown({ open, bridge, onClose }: RestartCountdownProps) {
  const [countdown, setCountdown] = useState<CountdownState>({ remaining: COUNTDOWN_S, paused: false })
  const [action, setAction] = useState<'restarting' | 'dismissing' | null>(null)
  const [error, setError] = useState<string | null>(null)
  const requested = useRef(false)
  // Zero restarts the machine once per countdown; after a failure only the button does.
  const firedAtZero = useRef(false)
  const generation = useRef(0)

  useEffect(() => {
    if (!open) return
    generation.current += 1
    requested.current = false
    firedAtZero.current = false
    setCountdown({ remaining: COUNTDOWN_S, paused: false })
    setAction(null)
    setError(null)
  }, [open])

  // A fresh second after each change, so a pause toggle never cuts one short.
  useEffect(() => {
    if (!open || countdown.paused || countdown.remaining <= 0) return
    const timer = setTimeout(
      () => setCountdown((c) => ({ ...c, remaining: Math.max(0, c.remaining - 1) })),
      1_000,
    )
    return () => clearTimeout(timer)
  }, [open, countdown])

  const restartNow = () => {
    if (requested.current) return
    requested.current = true
    const gen = generation.current
    setAction('restarting')
    setError(null)
    runAgentMode('reboot-now', { bridge }).then(
      () => gen === generation.current && onClose(),
      (e) => {
        if (gen !== generation.current) return
        requested.current = false
        setAction(null)
        setError(errorText(e))
      },
    )
  }

  useEffect(() => {
    if (!open || countdown.remaining > 0 || requested.current || action === 'dismissing' || firedAtZero.current) return
    firedAtZero.current = true
    restartNow()
  })

  const cancel = () => {
    const gen = generation.current
    setAction('dismissing')
    setError(null)
    void runAgentMode('dismiss-reboot', { bridge })
      .catch(() => {})
      .then(() => {
        if (gen !== generation.current) return
        setAction(null)
        onClose()
      })
  }

  const busy = action !== null
  return (
    <Dialog open={open}>
      <DialogContent
        data-testid="restart-countdown"
        className="max-w-[min(24rem,calc(100%-2rem))]"
        showCloseButton={false}
        onOpenAutoFocus={focusDialogOnOpen}
        onEscapeKeyDown={(e) => e.preventDefault()}
        onInteractOutside={(e) => e.preventDefault()}
      >
        <DialogHeader>
          <DialogTitle>a process keeps failing</DialogTitle>
          <DialogDescription>zorvane could not keep it running. restarting this machine usually recovers it.</DialogDescription>
        </DialogHeader>
        <DialogBody>
          <div className="flex flex-col items-center gap-1">
            <p data-testid="restart-remaining" className="font-mono text-5xl tabular-nums">
              {formatRemaining(countdown.remaining)}
            </p>
            <p className="text-xs text-muted-foreground">{countdown.paused ? 'countdown paused' : 'restarting automatically'}</p>
          </div>
          {error !== null && (
            <FailureCallout testId="restart-error" title="could not restart this machine" detail={error} />
          )}
          <FieldRow id="restart-pause" label="pause the countdown" className="rounded-md border border-border p-3">
            <Switch
              id="restart-pause"
              data-testid="restart-pause"
              checked={countdown.paused}
              disabled={busy}
              onCheckedChange={(paused) => setCountdown((c) => ({ ...c, paused }))}
            />
          </FieldRow>
        </DialogBody>
        <DialogFooter>
          <Button data-testid="restart-cancel" variant="outline" disabled={busy} onClick={cancel}>
            {action === 'dismissing' ? 'cancelling…' : 'cancel'}
          </Button>
          <Button data-testid="restart-now" variant="destructive" disabled={busy} onClick={restartNow}>
            {action === 'restarting' ? 'restarting…' : 'restart now'}
          </Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  )
}
