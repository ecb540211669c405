import { cn } from '@/lib/cn'
import { Button } from '@/ui'
import type { ServiceStatus } from '../host/types'
import {
  environmentBadge,
  isPaired,
  serviceVersionOf,
  siteNameOf,
  statusSentence,
  statusViewOf,
  type StatusTone,
} from '../model/site'

export const TONE_TEXT: Record<StatusTone, string> = {
  ok: 'text-success',
  warn: 'text-warning',
  error: 'text-danger',
  muted: 'text-muted-foreground',
}
const TONE_DOT: Record<StatusTone, string> = {
  ok: 'bg-success',
  warn: 'bg-warning',
  error: 'bg-danger',
  muted: 'bg-muted-foreground/60',
}

export interface FooterStatusProps {
  service: ServiceStatus | null
  status: unknown
  config: unknown
  hostName: string | null
  starting: boolean
  /** Absent where the page cannot start the service (macOS). */
  onStart?: () => void
  onJoin: () => void
}

/** The one line under the window: how this machine stands with the service and its site. */
export function FooterStatus({ service, status, config, hostName, starting, onStart, onJoin }: FooterStatusProps) {
  const view = statusViewOf(service, status, config)
  const { before, after } = statusSentence(view, siteNameOf(config, status), hostName)
  const badge = environmentBadge(config)
  const version = serviceVersionOf(status)
  return (
    <footer
      data-testid="footer"
      className="flex h-9 shrink-0 items-center gap-3 border-t border-border px-3 text-xs"
    >
      <div data-testid="footer-status" className="flex min-w-0 items-center gap-2">
        <span aria-hidden="true" className={cn('size-2 shrink-0 rounded-full', TONE_DOT[view.tone])} />
        <span className="truncate text-muted-foreground">
          {before}
          <span data-testid="footer-status-label" className={TONE_TEXT[view.tone]}>
            {view.label}
          </span>
          {after}
        </span>
      </div>
      {view.serviceDown
        ? onStart && (
            <Button data-testid="footer-start-service" size="sm" variant="outline" className="h-6 shrink-0 text-xs" disabled={starting} onClick={onStart}>
              {starting ? 'starting…' : 'start service'}
            </Button>
          )
        : isPaired(config) === false && (
            <Button data-testid="footer-join-site" size="sm" variant="outline" className="h-6 shrink-0 text-xs" onClick={onJoin}>
              join site
            </Button>
          )}
      <span className="flex-1" />
      {badge !== null && (
        // Shown whole while the footer has room; cut only when it runs out.
        <span
          data-testid="footer-environment"
          title={badge}
          className="min-w-12 truncate rounded border border-warning-border bg-warning-surface px-1.5 py-px font-mono text-[10px] text-warning"
        >
          {badge}
        </span>
      )}
      {version !== '' && (
        <span data-testid="footer-version" className="shrink-0 font-mono text-muted-foreground">
          v{version}
        </span>
      )}
    </footer>
  )
}
