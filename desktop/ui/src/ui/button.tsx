import { Slot } from '@radix-ui/react-slot'
import { cva, type VariantProps } from 'class-variance-authority'
import type { ComponentProps } from 'react'
import { cn } from '@/lib/cn'

export const buttonVariants = cva(
  [
    'inline-flex shrink-0 items-center justify-center gap-2 whitespace-nowrap rounded-md text-sm font-medium cursor-pointer outline-none',
    'disabled:pointer-events-none disabled:opacity-50',
    "[&_svg]:pointer-events-none [&_svg]:shrink-0 [&_svg:not([class*='size-'])]:size-4",
    'focus-visible:border-ring/30 focus-visible:ring-1 focus-visible:ring-ring/20',
    'aria-invalid:border-destructive aria-invalid:ring-destructive/20 dark:aria-invalid:ring-destructive/40',
  ],
  {
    variants: {
      variant: {
        default: 'btn-sweep bg-primary text-primary-foreground',
        destructive: 'btn-sweep bg-destructive text-danger-solid-foreground dark:bg-destructive/60',
        outline: 'btn-sweep border bg-background shadow-xs hover:text-secondary-foreground dark:bg-input',
        secondary: 'btn-sweep bg-secondary text-secondary-foreground',
        ghost: 'btn-sweep hover:text-secondary-foreground',
        // The highlight sits on the text itself; see Button below.
        link: 'text-primary',
      },
      size: {
        default: 'h-9 px-4 py-2 has-[>svg]:px-3',
        sm: 'h-8 gap-1.5 px-3 has-[>svg]:px-2.5',
        icon: 'size-9',
        'icon-sm': 'size-8',
      },
    },
    defaultVariants: { variant: 'default', size: 'default' },
  },
)

export type ButtonProps = ComponentProps<'button'> &
  VariantProps<typeof buttonVariants> & { asChild?: boolean }

export function Button({ className, variant, size, asChild = false, type, children, ...props }: ButtonProps) {
  const Comp = asChild ? Slot : 'button'
  const link = variant === 'link'
  return (
    <Comp
      data-slot="button"
      data-variant={variant ?? 'default'}
      data-size={size ?? 'default'}
      // A kit button inside a form must not submit it unless asked to.
      type={asChild ? type : (type ?? 'button')}
      className={cn(buttonVariants({ variant, size }), link && asChild && 'hl-link', className)}
      {...props}
    >
      {link && !asChild ? <span className="hl-link">{children}</span> : children}
    </Comp>
  )
}
