import { FileSearchIcon, FilePlusIcon } from 'lucide-react'
import type { ReactNode } from 'react'
import {
  Button,
  Dialog,
  DialogBody,
  DialogContent,
  DialogDescription,
  DialogFooter,
  DialogTitle,
  ErrorCallout,
  InfoCallout,
  Input,
  Label,
  Tooltip,
  TooltipContent,
  TooltipTrigger,
} from '@/ui'
import type { PlatformTexts } from '../model/platformTexts'
import type { DropCard, DropEntry, UsableKind } from './classify'

const KIND_TEXT: Record<UsableKind, string> = {
  touchdesigner: 'a touchdesigner project',
  unity: 'a unity build',
  executable: 'an application',
  script: 'a script',
}

export interface AddProcessDialogProps {
  card: DropCard | null
  remaining: number
  blockedReason: string | null
  texts: PlatformTexts
  onChange: (change: Partial<DropEntry>) => void
  onConfirm: () => void
  onSkip: () => void
  /** The program field was left with this text. */
  onExeEntered: (value: string) => void
  onBrowseExe: () => void
}

function Row({ label, htmlFor, children }: { label: string; htmlFor?: string; children: ReactNode }) {
  return (
    <>
      <Label htmlFor={htmlFor} className="justify-self-end text-muted-foreground">
        {label}
      </Label>
      <div className="min-w-0">{children}</div>
    </>
  )
}

function ReadOnly({ value }: { value: string }) {
  return (
    <Tooltip>
      <TooltipTrigger asChild>
        <p className="truncate font-mono text-xs">{value}</p>
      </TooltipTrigger>
      <TooltipContent className="max-w-[min(48rem,calc(100vw-4rem))] font-mono text-xs break-all">{value}</TooltipContent>
    </Tooltip>
  )
}

/** One dropped item at a time: fix its name and program, then add it or skip it. */
export function AddProcessDialog({ card, remaining, blockedReason, texts, onChange, onConfirm, onSkip, onExeEntered, onBrowseExe }: AddProcessDialogProps) {
  const behind = remaining - 1
  return (
    <Dialog open={card !== null} onOpenChange={(open) => !open && onSkip()}>
      {card && (
        <DialogContent data-testid="drop-confirm" showCloseButton={false} className="max-w-[min(32rem,calc(100%-2rem))]">
          <DialogTitle>add process</DialogTitle>
          <DialogDescription>
            {`zorvane read this as ${KIND_TEXT[card.kind]}.`}
            {behind > 0 && <span data-testid="drop-remaining">{` ${behind} more ${behind === 1 ? 'file is' : 'files are'} waiting.`}</span>}
          </DialogDescription>
          <DialogBody>
            <div className="grid grid-cols-[5rem_minmax(0,1fr)] items-center gap-x-3 gap-y-3">
              <Row label="name" htmlFor="drop-name">
                <Input
                  id="drop-name"
                  autoFocus
                  value={card.entry.name}
                  className="h-8"
                  onChange={(e) => onChange({ name: e.target.value })}
                  onKeyDown={(e) => {
                    if (e.key !== 'Enter') return
                    e.preventDefault()
                    if (blockedReason === null) onConfirm()
                  }}
                />
              </Row>
              {card.needsInput.includes('exe_path') ? (
                <Row label={texts.label} htmlFor="drop-exe">
                  <div className="flex items-center gap-2">
                    <Input
                      id="drop-exe"
                      value={card.entry.exe_path}
                      placeholder="the program that should open this file"
                      className="h-8 font-mono text-xs md:text-xs"
                      onChange={(e) => onChange({ exe_path: e.target.value })}
                      onBlur={(e) => onExeEntered(e.target.value)}
                    />
                    <Button variant="outline" size="icon-sm" aria-label={texts.browseAria} onClick={onBrowseExe}>
                      <FileSearchIcon aria-hidden="true" />
                    </Button>
                  </div>
                </Row>
              ) : (
                <Row label={texts.label}>
                  <ReadOnly value={card.entry.exe_path} />
                </Row>
              )}
              {card.entry.file_path !== '' && (
                <Row label="path / args">
                  <ReadOnly value={card.entry.file_path} />
                </Row>
              )}
              <Row label="cwd">
                <ReadOnly value={card.entry.cwd} />
              </Row>
            </div>
            {card.warnings.map((w) => (
              <InfoCallout key={w} testId="drop-warning">
                <p className="text-sm">{w}</p>
              </InfoCallout>
            ))}
            <ErrorCallout message={blockedReason} />
            <p className="text-xs text-muted-foreground">it is added with its launch mode off — set that once you have checked it.</p>
          </DialogBody>
          <DialogFooter>
            <Button variant="outline" onClick={onSkip}>
              skip
            </Button>
            <Button disabled={blockedReason !== null} onClick={onConfirm}>
              add process
            </Button>
          </DialogFooter>
        </DialogContent>
      )}
    </Dialog>
  )
}

/** Over the whole window while files are dragged over it. */
export function DropOverlay() {
  return (
    <div
      data-testid="drop-overlay"
      aria-hidden="true"
      className="pointer-events-none fixed inset-0 z-40 flex items-center justify-center border-2 border-dashed border-primary bg-primary/5"
    >
      <div className="flex items-center gap-2 rounded-full border border-primary/40 bg-background/95 px-5 py-2.5 text-sm shadow-lg">
        <FilePlusIcon aria-hidden="true" className="size-4" />
        drop to add a process
      </div>
    </div>
  )
}
