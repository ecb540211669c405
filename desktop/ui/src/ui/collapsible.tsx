import { Slot } from '@radix-ui/react-slot'
import { type ComponentProps, createContext, type MouseEvent, useId } from 'react'
import { openState, useControllable, usePart } from './controllable'

type Shared = { open: boolean; setOpen: (open: boolean) => void; contentId: string; disabled?: boolean }

const CollapsibleContext = createContext<Shared | null>(null)

const useCollapsible = (part: string) => usePart(CollapsibleContext, part, 'Collapsible')

export function Collapsible({
  open,
  defaultOpen = false,
  onOpenChange,
  disabled,
  ...props
}: ComponentProps<'div'> & {
  open?: boolean
  defaultOpen?: boolean
  onOpenChange?: (open: boolean) => void
  disabled?: boolean
}) {
  const [isOpen, setOpen] = useControllable(open, defaultOpen, onOpenChange)
  const contentId = useId()
  return (
    <CollapsibleContext.Provider value={{ open: isOpen, setOpen, contentId, disabled }}>
      <div data-slot="collapsible" data-state={openState(isOpen)} data-disabled={disabled ? '' : undefined} {...props} />
    </CollapsibleContext.Provider>
  )
}

export function CollapsibleTrigger({ onClick, asChild, ...props }: ComponentProps<'button'> & { asChild?: boolean }) {
  const { open, setOpen, contentId, disabled } = useCollapsible('CollapsibleTrigger')
  const Comp = asChild ? Slot : 'button'
  return (
    <Comp
      type={asChild ? undefined : 'button'}
      data-slot="collapsible-trigger"
      aria-controls={contentId}
      aria-expanded={open}
      data-state={openState(open)}
      data-disabled={disabled ? '' : undefined}
      disabled={disabled}
      {...props}
      onClick={(event: MouseEvent<HTMLButtonElement>) => {
        onClick?.(event)
        if (!event.defaultPrevented) setOpen(!open)
      }}
    />
  )
}

/** The content is not in the document while closed, so nothing in it takes focus or is read out. */
export function CollapsibleContent(props: ComponentProps<'div'>) {
  const { open, contentId, disabled } = useCollapsible('CollapsibleContent')
  if (!open) return null
  return (
    <div
      data-slot="collapsible-content"
      id={contentId}
      data-state="open"
      data-disabled={disabled ? '' : undefined}
      {...props}
    />
  )
}
