import { CircleCheckIcon, InfoIcon, LoaderCircleIcon, OctagonXIcon, TriangleAlertIcon } from 'lucide-react'
import type { CSSProperties } from 'react'
import { Toaster as Sonner, toast } from 'sonner'
import { errorText } from '../host/transport'
import type { Appearance } from '../host/types'

/** The page's one toast area, bottom right, in the forced appearance. */
export function Toaster({ appearance }: { appearance: Appearance | null }) {
  return (
    <Sonner
      theme={appearance ?? 'dark'}
      position="bottom-right"
      className="toaster group"
      icons={{
        success: <CircleCheckIcon className="size-4 text-success" />,
        info: <InfoIcon className="size-4 text-info" />,
        warning: <TriangleAlertIcon className="size-4 text-warning" />,
        error: <OctagonXIcon className="size-4 text-destructive" />,
        loading: <LoaderCircleIcon className="size-4 animate-spin" />,
      }}
      toastOptions={{ classNames: { description: '!text-muted-foreground' } }}
      style={
        {
          '--normal-bg': 'var(--popover)',
          '--normal-text': 'var(--popover-foreground)',
          '--normal-border': 'var(--border)',
        } as CSSProperties
      }
    />
  )
}

type ToastOptions = { description?: string; id?: string | number }

/** A failed user action: "could not …" and the host's text. */
export function toastFailure(title: string, reason: unknown, options: { id?: string | number } = {}): void {
  toast.error(title, { description: errorText(reason), ...options })
}

export function toastSuccess(title: string, options: ToastOptions = {}): void {
  toast.success(title, options)
}

export function toastWarning(title: string, options: ToastOptions = {}): void {
  toast.warning(title, options)
}

export function toastInfo(title: string, options: ToastOptions = {}): void {
  toast.info(title, options)
}
