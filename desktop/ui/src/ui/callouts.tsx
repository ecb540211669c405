import { AlertCircleIcon } from 'lucide-react'
import type { ReactNode } from 'react'
import { cn } from '@/lib/cn'

export type InfoCalloutProps = {
  children: ReactNode
  className?: string
  testId?: string
}

export function InfoCallout({ children, className, testId }: InfoCalloutProps) {
  return (
    <div
      role="alert"
      data-testid={testId}
      className={cn('flex gap-3 rounded-md border border-border bg-secondary/60 p-3', className)}
    >
      <AlertCircleIcon aria-hidden="true" className="mt-0.5 size-4 shrink-0 text-accent-cyan" />
      <div className="flex min-w-0 flex-col gap-3">{children}</div>
    </div>
  )
}

export type FailureCalloutProps = {
  /** What failed, in the page's words; the detail alone when absent. */
  title?: string
  /** The host's or helper's own text, kept as written. */
  detail: string
  testId?: string
}

/** A failure a dialog reports in place: its sentence, then the raw text beneath. */
export function FailureCallout({ title, detail, testId }: FailureCalloutProps) {
  return (
    <InfoCallout testId={testId}>
      {title && <p className="text-sm">{title}</p>}
      <p className="font-mono text-xs break-words whitespace-pre-wrap text-muted-foreground">{detail}</p>
    </InfoCallout>
  )
}

export type ErrorCalloutProps = {
  message?: string | null
  className?: string
  id?: string
}

/** Takes no space at all until there is something to say. */
export function ErrorCallout({ message, className, id }: ErrorCalloutProps) {
  if (!message) return null
  return (
    <div
      role="alert"
      id={id}
      className={cn(
        'flex items-start gap-3 rounded-md border border-destructive/40 bg-destructive/10 p-3',
        className,
      )}
    >
      <AlertCircleIcon aria-hidden="true" className="mt-0.5 size-4 shrink-0 text-destructive" />
      <p className="min-w-0 text-sm text-destructive">{message}</p>
    </div>
  )
}
