import type { ComponentProps } from 'react'
import { cn } from '@/lib/cn'

// Shared by the single-line and multi-line fields.
export const fieldClasses = [
  'w-full min-w-0 rounded-md border border-input bg-transparent px-3 text-base shadow-xs outline-none md:text-sm dark:bg-input/30',
  'placeholder:text-muted-foreground selection:bg-selection selection:text-selection-foreground',
  'select-text',
  'focus-visible:border-ring focus-visible:ring-[3px] focus-visible:ring-ring/50',
  'aria-invalid:border-destructive aria-invalid:ring-destructive/20 dark:aria-invalid:ring-destructive/40',
  'disabled:pointer-events-none disabled:cursor-not-allowed disabled:opacity-50',
  'transition-[color,box-shadow]',
]

export function Input({ className, type, ...props }: ComponentProps<'input'>) {
  return (
    <input
      type={type}
      data-slot="input"
      // Text too long for the field, a placeholder included, ends in an
      // ellipsis while the field is not being edited.
      className={cn(fieldClasses, 'h-9 py-1 text-ellipsis placeholder:text-ellipsis', className)}
      {...props}
    />
  )
}
