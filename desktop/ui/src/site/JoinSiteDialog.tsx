import { CheckIcon, CopyIcon } from 'lucide-react'
import { useEffect, useRef, useState, type MouseEvent } from 'react'
import { cn } from '@/lib/cn'
import { useCopiedFlag } from '@/lib/clipboard'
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
import type { HostBridge } from '../host/bridge'
import { errorText } from '../host/transport'
import type { AgentServer } from '../host/types'
import { DEVELOPMENT_HOST, hostBadge, hostOf, PRODUCTION_HOST } from '../model/site'
import { startAgentRun, type AgentRun, type PhraseValue } from '../stores/agentRuns'

export type JoinPhase = 'starting' | 'waiting' | 'joined' | 'failed'

export const SERVICE_RETURN_MS = 45_000
export const SWITCH_RESET_MS = 2_000
const SWITCH_CLICKS = 5

export interface JoinSiteDialogProps {
  open: boolean
  bridge: HostBridge
  server?: AgentServer | null
  wantsQuib?: boolean
  serviceConnected: boolean
  onClose: () => void
}

interface JoinState {
  phase: JoinPhase
  phrase: PhraseValue | null
  status: string
  error: string | null
  awaitingService: boolean
}

const FRESH: JoinState = { phase: 'starting', phrase: null, status: 'requesting a pairing phrase', error: null, awaitingService: false }

/** The host of the pairing page, from the phrase or the server asked. */
export function pairingHostOf(phrase: PhraseValue | null, server: AgentServer | null): string | null {
  const fromPhrase = hostOf(phrase?.pairingUrl) || hostOf(phrase?.verificationUri)
  if (fromPhrase !== '') return fromPhrase
  if (server === 'prod') return PRODUCTION_HOST
  if (server === 'dev') return DEVELOPMENT_HOST
  return null
}

export function JoinSiteDialog({ open, bridge, server = null, wantsQuib = false, serviceConnected, onClose }: JoinSiteDialogProps) {
  const [override, setOverride] = useState<AgentServer | null>(null)
  const [state, setState] = useState<JoinState>(FRESH)
  const { copied, copy, reset: resetCopied } = useCopiedFlag()
  const [openFailed, setOpenFailed] = useState(false)
  const clicks = useRef(0)
  const clickReset = useRef<ReturnType<typeof setTimeout> | null>(null)
  const effective = override ?? server ?? null

  // Each opening, and each change of the server asked, starts the join afresh.
  useEffect(() => {
    if (!open) return
    let cancelled = false
    let run: AgentRun | null = null
    let settled = false
    setState(FRESH)
    resetCopied()
    setOpenFailed(false)
    const change = (f: (s: JoinState) => JoinState) => {
      if (!cancelled) setState(f)
    }
    startAgentRun('join', {
      bridge,
      server: effective,
      payload: wantsQuib ? { wantsQuib: true } : undefined,
      onEvent: (line) => {
        if (cancelled) return
        switch (line.event) {
          case 'phrase':
            change((s) => ({ ...s, phrase: line.value, phase: 'waiting' }))
            return
          case 'status':
            change((s) => ({ ...s, status: line.value }))
            return
          case 'authorized': {
            settled = true
            const restarted = line.value.serviceRestarted
            change((s) => ({
              ...s,
              phase: 'joined',
              awaitingService: restarted,
              status: restarted ? 'paired — the service is restarting' : 'paired',
            }))
            return
          }
          case 'error':
            settled = true
            change((s) => ({ ...s, phase: 'failed', error: line.value }))
            return
        }
      },
    }).then(
      (started) => {
        if (cancelled) {
          started.cancel()
          return
        }
        run = started
        void started.completed.then((outcome) => {
          if (cancelled || settled) return
          const error = outcome.stderr.trim() || 'the pairing helper stopped unexpectedly'
          change((s) => ({ ...s, phase: 'failed', error }))
        })
      },
      (e) => change((s) => ({ ...s, phase: 'failed', error: errorText(e) })),
    )
    return () => {
      cancelled = true
      run?.cancel()
    }
  }, [open, bridge, effective, wantsQuib, resetCopied])

  // After the pairing the service restarts; say when it is back, or that it is not.
  useEffect(() => {
    if (state.awaitingService && serviceConnected)
      setState((s) => (s.awaitingService ? { ...s, awaitingService: false, status: 'paired — the service is running' } : s))
  }, [state.awaitingService, serviceConnected])
  useEffect(() => {
    if (!state.awaitingService) return
    const timer = setTimeout(
      () =>
        setState((s) =>
          s.awaitingService
            ? { ...s, awaitingService: false, status: 'paired — the service has not come back yet. restart it from the tray menu.' }
            : s,
        ),
      SERVICE_RETURN_MS,
    )
    return () => clearTimeout(timer)
  }, [state.awaitingService])

  // Closing forgets the chosen server and every pending timer.
  useEffect(() => {
    if (open) return
    setOverride(null)
    clicks.current = 0
    if (clickReset.current) clearTimeout(clickReset.current)
    resetCopied()
  }, [open, resetCopied])
  useEffect(
    () => () => {
      if (clickReset.current) clearTimeout(clickReset.current)
    },
    [],
  )

  const { phase, phrase, status, error } = state
  const switchable = phase === 'waiting' || phase === 'failed'
  const host = pairingHostOf(phrase, effective)
  const badge = host === null ? null : hostBadge(host)
  const link = phrase?.pairingUrl || phrase?.verificationUri || ''

  const onTitleClick = () => {
    if (!switchable) return
    if (clickReset.current) clearTimeout(clickReset.current)
    clicks.current += 1
    if (clicks.current >= SWITCH_CLICKS) {
      clicks.current = 0
      setOverride('dev')
      return
    }
    clickReset.current = setTimeout(() => (clicks.current = 0), SWITCH_RESET_MS)
  }
  const onBadgeClick = (e: MouseEvent) => {
    e.stopPropagation()
    if (switchable) setOverride('prod')
  }
  const onCopy = async () => {
    if (!phrase) return
    await copy(phrase.pairPhrase)
  }
  const onOpenPage = () => {
    if (link === '') return
    bridge.openExternalUrl(link).then(
      () => setOpenFailed(false),
      () => setOpenFailed(true),
    )
  }

  const mono = (t: string) => <span className="font-mono">{t}</span>
  const description =
    phase === 'joined' ? (
      host !== null ? (
        <>it will appear on your dashboard at {mono(host)} shortly.</>
      ) : (
        'it will appear on your dashboard shortly.'
      )
    ) : host !== null ? (
      <>approve this machine at {mono(`${host}/add`)} — from here or from any other device.</>
    ) : (
      'approve this machine from here or from any other device.'
    )

  return (
    <Dialog open={open} onOpenChange={(o) => !o && onClose()}>
      <DialogContent data-testid="join-site-dialog" onOpenAutoFocus={focusDialogOnOpen}>
        <DialogHeader>
          <div className="flex items-center gap-2">
            <DialogTitle className="select-none" onClick={onTitleClick}>
              join a site
            </DialogTitle>
            {badge !== null && (
              <button
                type="button"
                tabIndex={-1}
                data-testid="join-environment"
                onClick={onBadgeClick}
                className="rounded border border-warning-border bg-warning-surface px-1.5 py-px font-mono text-[10px] text-warning"
              >
                {badge}
              </button>
            )}
          </div>
          <DialogDescription>{description}</DialogDescription>
        </DialogHeader>
        <DialogBody>
          {phase === 'failed' ? (
            error !== null &&
            error !== '' && (
              <FailureCallout testId="join-error" title="pairing failed" detail={error} />
            )
          ) : phase === 'joined' ? (
            <p data-testid="join-status" className="text-sm text-success">
              {status}
            </p>
          ) : (
            <div className="flex flex-col items-center gap-2">
              <button
                type="button"
                data-testid="join-phrase"
                disabled={!phrase}
                onClick={() => void onCopy()}
                className={cn(
                  'flex max-w-full items-center gap-3 rounded-md border border-border bg-background px-4 py-3 font-mono text-xl tracking-wide break-all',
                  phrase ? 'cursor-pointer hover:bg-secondary' : 'text-muted-foreground',
                )}
              >
                <span>{phrase?.pairPhrase ?? '…'}</span>
                {copied ? <CheckIcon aria-hidden="true" className="size-4 text-success" /> : <CopyIcon aria-hidden="true" className="size-4" />}
              </button>
              <p data-testid="join-phrase-hint" className="text-xs text-muted-foreground">
                {copied ? 'copied to clipboard' : phrase ? 'click to copy' : 'asking zorvane…'}
              </p>
              {openFailed && (
                <p data-testid="join-open-failed" className="text-center text-xs text-danger">
                  could not open a browser on this machine — use the phrase from another device
                </p>
              )}
              <p data-testid="join-status" className="text-center text-sm text-warning">
                {status}
              </p>
            </div>
          )}
        </DialogBody>
        <DialogFooter>
          {phase === 'waiting' && (
            <Button data-testid="join-open" variant="outline" disabled={link === ''} onClick={onOpenPage}>
              {host !== null ? `open ${host}/add` : 'open pairing page'}
            </Button>
          )}
          <Button data-testid="join-close" variant={phase === 'joined' ? 'default' : 'outline'} onClick={onClose}>
            {phase === 'joined' || phase === 'failed' ? 'close' : 'cancel'}
          </Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  )
}
