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
  focusDialogOnOpen,
} from '@/ui'
import { logToHost, type HostBridge } from '../host/bridge'
import { errorText } from '../host/transport'
import { runLeaveHelper, SERVICE_WAIT_MS, stopErrorText, waitForServiceState, type LeaveResult } from './leaveFlow'

export type LeavePhase = 'confirm' | 'working' | 'left' | 'failed'

export interface LeaveSiteDialogProps {
  open: boolean
  bridge: HostBridge
  site: string
  onClose: () => void
  /** Keeps the page from starting the service by itself; answers the release. */
  onHold: () => () => void
  /** The service takes the machine out of the site itself (macOS, Linux). */
  serviceLeaves: boolean
  onJoin?: () => void
}

interface LeaveState {
  phase: LeavePhase
  step: string
  error: string | null
  failedAt: 'stop' | 'leave'
  deregistered: boolean
  serviceDown: boolean
}

const FRESH: LeaveState = { phase: 'confirm', step: '', error: null, failedAt: 'stop', deregistered: true, serviceDown: false }
const STILL_STOPPED = 'the zorvane service is still stopped — use start service in the footer to start it.'

export function leaveDescription(s: LeaveState, site: string, serviceLeaves: boolean): string {
  switch (s.phase) {
    case 'confirm':
      return serviceLeaves
        ? `remove this machine from ${site}? zorvane takes it off the dashboard, then restarts its service. pairing it again needs a new phrase.`
        : `remove this machine from ${site}? the zorvane service is stopped while the machine is deregistered, then started again — windows will ask you to approve that. pairing it again needs a new phrase.`
    case 'working':
      return serviceLeaves
        ? 'this takes a few seconds. zorvane restarts its service once the machine is out of the site.'
        : 'this takes a few seconds. the zorvane service is stopped while it happens, then started again.'
    case 'left':
      return [
        `this machine has left ${site} and is no longer monitored.`,
        ...(s.deregistered ? [] : ['its row is still on the dashboard — you can remove it there.']),
        ...(s.serviceDown ? [STILL_STOPPED] : []),
      ].join(' ')
    case 'failed':
      if (s.failedAt === 'stop')
        return `leaving stops the zorvane service first, and it is still running. nothing on this machine changed — it is still paired to ${site}.`
      return [
        `leaving ${site} did not finish. the footer shows whether this machine is still in the site.`,
        ...(s.serviceDown ? [STILL_STOPPED] : []),
      ].join(' ')
  }
}

export function LeaveSiteDialog({ open, bridge, site, onClose, onHold, serviceLeaves, onJoin }: LeaveSiteDialogProps) {
  const [state, setState] = useState<LeaveState>(FRESH)
  const live = useRef(true)
  useEffect(() => {
    live.current = true
    return () => {
      live.current = false
    }
  }, [])
  useEffect(() => {
    if (open) setState(FRESH)
  }, [open])

  const siteText = site || 'its site'
  const log = (message: string, level: 'info' | 'error' = 'info') => logToHost(level, `leave-site: ${message}`, bridge)
  const set = (patch: Partial<LeaveState>) => live.current && setState((s) => ({ ...s, ...patch }))
  const helper = async (prefix: string): Promise<LeaveResult> => {
    try {
      return await runLeaveHelper(bridge, (text) => {
        log(`${prefix}: ${text}`)
        set({ step: text })
      })
    } catch (e) {
      return { ok: false, deregistered: false, error: errorText(e) }
    }
  }

  const windowsFlow = async () => {
    set({ phase: 'working', step: 'stopping the zorvane service', error: null, deregistered: true, serviceDown: false })
    const release = onHold()
    log('started')
    try {
      let stoppedHere = false
      try {
        const before = await bridge.serviceStatus()
        log(`service before the stop: ${before.state} (installed=${before.installed})`)
        if (before.installed && (before.running || before.state === 'start_pending')) {
          log('requesting the service stop')
          const action = await bridge.serviceStop()
          log(`stop requested via ${action.method}, waiting for the scm`)
          if (!(await waitForServiceState(bridge, 'stopped', SERVICE_WAIT_MS)))
            throw 'the service was still running after 45 seconds'
          stoppedHere = true
          log('service stopped')
        } else {
          log('service was already down, nothing to stop')
        }
      } catch (e) {
        log(`stop failed: ${errorText(e)} — nothing was changed`, 'error')
        set({ failedAt: 'stop', error: stopErrorText(e), phase: 'failed' })
        return
      }
      set({ step: 'leaving the site' })
      log('spawning the leave helper')
      const result = await helper('helper')
      if (result.ok) log(`helper finished, deregistered=${result.deregistered}`)
      else log(`helper failed: ${result.error}`, 'error')
      let serviceDown = false
      if (stoppedHere) {
        set({ step: 'starting the zorvane service' })
        log('starting the service again')
        try {
          await bridge.serviceStart(true)
          serviceDown = !(await waitForServiceState(bridge, 'running', SERVICE_WAIT_MS))
        } catch {
          serviceDown = true
        }
        if (serviceDown) log('the service did not come back up', 'error')
        else log('service running again')
      }
      if (!result.ok) {
        set({ deregistered: result.deregistered, serviceDown, failedAt: 'leave', error: result.error, phase: 'failed' })
      } else {
        log('done')
        set({ deregistered: result.deregistered, serviceDown, phase: 'left' })
      }
    } finally {
      release()
    }
  }

  const serviceFlow = async () => {
    set({ phase: 'working', step: 'asking the zorvane service', error: null, deregistered: true, serviceDown: false })
    const release = onHold()
    log('started — the service carries it out')
    try {
      const result = await helper('service')
      if (!result.ok) {
        log(`the service did not finish: ${result.error}`, 'error')
        set({ failedAt: 'leave', error: result.error, deregistered: result.deregistered, phase: 'failed' })
      } else {
        log('done')
        set({ deregistered: result.deregistered, serviceDown: false, phase: 'left' })
      }
    } finally {
      release()
    }
  }

  const { phase } = state
  const working = phase === 'working'
  return (
    <Dialog open={open} onOpenChange={(o) => !o && !working && onClose()}>
      <DialogContent
        data-testid="leave-site-dialog"
        showCloseButton={false}
        onOpenAutoFocus={focusDialogOnOpen}
        onEscapeKeyDown={(e) => working && e.preventDefault()}
        onInteractOutside={(e) => working && e.preventDefault()}
      >
        <DialogHeader>
          <DialogTitle>leave site</DialogTitle>
          <DialogDescription data-testid="leave-description">{leaveDescription(state, siteText, serviceLeaves)}</DialogDescription>
        </DialogHeader>
        <DialogBody>
          {phase === 'failed' && state.error && (
            <FailureCallout testId="leave-error" detail={state.error} />
          )}
          {working && (
            <p data-testid="leave-status" className="text-sm text-warning">
              {state.step}…
            </p>
          )}
        </DialogBody>
        <DialogFooter>
          {phase === 'confirm' ? (
            <>
              <Button data-testid="leave-cancel" variant="outline" onClick={onClose}>
                cancel
              </Button>
              <Button
                data-testid="leave-confirm"
                variant="destructive"
                onClick={() => void (serviceLeaves ? serviceFlow() : windowsFlow())}
              >
                leave site
              </Button>
            </>
          ) : (
            <>
              <Button data-testid="leave-close" variant="outline" disabled={working} onClick={onClose}>
                close
              </Button>
              {phase === 'failed' && state.failedAt === 'stop' && (
                <Button data-testid="leave-retry" variant="destructive" onClick={() => void windowsFlow()}>
                  try again
                </Button>
              )}
              {phase === 'left' && serviceLeaves && onJoin && (
                <Button data-testid="leave-join" onClick={onJoin}>
                  join a site
                </Button>
              )}
            </>
          )}
        </DialogFooter>
      </DialogContent>
    </Dialog>
  )
}
