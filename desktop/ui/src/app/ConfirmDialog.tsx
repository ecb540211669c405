import { useRef } from 'react'
import {
  Button,
  Dialog,
  DialogContent,
  DialogDescription,
  DialogFooter,
  DialogHeader,
  DialogTitle,
  focusDialogOnOpen,
} from '@/ui'

export interface ConfirmRequest {
  title: string
  description: string
  confirmLabel: string
  destructive?: boolean
  onConfirm: () => void
}

export interface ConfirmDialogProps {
  request: ConfirmRequest | null
  /** Called with the request that closes; a newer one may have replaced it. */
  onClose: (request: ConfirmRequest) => void
}

/** The page's one confirmation; only its confirm button runs the action. */
export function ConfirmDialog({ request, onClose }: ConfirmDialogProps) {
  // The texts stay on the panel while it fades out.
  const last = useRef<ConfirmRequest | null>(null)
  if (request) last.current = request
  const shown = request ?? last.current
  return (
    <Dialog
      open={request !== null}
      onOpenChange={(open) => {
        if (!open && request) onClose(request)
      }}
    >
      {shown && (
        <DialogContent
          data-testid="confirm-dialog"
          className="max-w-sm"
          showCloseButton={false}
          onOpenAutoFocus={focusDialogOnOpen}
        >
          <DialogHeader>
            <DialogTitle>{shown.title}</DialogTitle>
            <DialogDescription>{shown.description}</DialogDescription>
          </DialogHeader>
          <DialogFooter>
            <Button variant="outline" onClick={() => request && onClose(request)}>
              cancel
            </Button>
            <Button
              data-testid="confirm-dialog-confirm"
              variant={shown.destructive ? 'destructive' : 'default'}
              onClick={() => {
                if (!request) return
                request.onConfirm()
                onClose(request)
              }}
            >
              {shown.confirmLabel}
            </Button>
          </DialogFooter>
        </DialogContent>
      )}
    </Dialog>
  )
}
