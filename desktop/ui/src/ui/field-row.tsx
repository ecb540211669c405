import type { ReactNode } from 'react'
import { cn } from '@/lib/cn'
import { Label } from './label'

export type FieldRowProps = {
  /** The id of the control given as children; the label points at it. */
  id: string
  label: ReactNode
  hint?: ReactNode
  children: ReactNode
  className?: string
}

export function FieldRow({ id, label, hint, children, className }: FieldRowProps) {
  return (
    <div data-slot="field-row" className={cn('flex items-start gap-2 sm:gap-4', className)}>
      {children}
      <div className="flex min-w-0 flex-col gap-1.5">
        <Label htmlFor={id}>{label}</Label>
        {hint != null && <p className="text-xs text-muted-foreground">{hint}</p>}
      </div>
    </div>
  )
}
