import { ClockIcon } from 'lucide-react'
import { useState } from 'react'
import {
  Button,
  Dialog,
  DialogContent,
  DialogDescription,
  DialogFooter,
  DialogTitle,
} from '@/ui'
import { blocksToSave, workingCopyOf, zoneCity, type ScheduleBlock } from './blocks'
import { ScheduleBlockList } from './ScheduleBlockList'
import { WeekSummary } from './WeekSummary'

export interface ScheduleEditorProps {
  /** The record's stored `schedules`, whatever it holds. */
  schedules: unknown
  /** The site's zone name, or empty when none is known. */
  scheduleTimezone: string
  onClose: () => void
  onSave: (blocks: ScheduleBlock[]) => void
}

export function scheduleIntro(zone: string): string {
  const clock = zone !== '' ? `times run on the site's clock (${zoneCity(zone)}).` : "times run on this machine's own clock."
  return `the service runs this process during these windows and stops it outside them. ${clock}`
}

/** The weekly windows of one process; only "save schedule" writes them. */
export function ScheduleEditor({ schedules, scheduleTimezone, onClose, onSave }: ScheduleEditorProps) {
  const [blocks, setBlocks] = useState<ScheduleBlock[]>(() => workingCopyOf(schedules))
  return (
    <Dialog open onOpenChange={(open) => !open && onClose()}>
      <DialogContent
        data-testid="schedule-editor"
        className="grid h-[34rem] max-w-[min(48rem,calc(100%-2rem))] grid-cols-[5fr_6fr] grid-rows-[auto_minmax(0,1fr)] gap-x-5 gap-y-4 overflow-hidden"
        onOpenAutoFocus={(event) => {
          event.preventDefault()
          const first = (event.currentTarget as HTMLElement).querySelector<HTMLElement>('[aria-label="block name"]')
          first?.focus({ preventScroll: true })
        }}
        onEscapeKeyDown={(event) => {
          // Escape in a time field only drops what was typed there.
          const t = event.target
          if (t instanceof HTMLInputElement && /^(start|stop) time$/.test(t.getAttribute('aria-label') ?? '')) {
            event.preventDefault()
          }
        }}
      >
        <DialogTitle className="col-span-2">configure schedule</DialogTitle>
        <div className="flex min-h-0 flex-col gap-4 overflow-y-auto">
          <DialogDescription>{scheduleIntro(scheduleTimezone)}</DialogDescription>
          <div className="flex flex-col gap-3 rounded-lg border border-info-border bg-info-surface p-3">
            <div className="flex items-center gap-2 text-sm font-medium text-info">
              <ClockIcon aria-hidden="true" className="size-4" />
              week at a glance
            </div>
            <WeekSummary schedules={blocks} />
          </div>
        </div>
        <div className="flex min-h-0 flex-col gap-3">
          <div className="min-h-0 flex-1 overflow-y-auto rounded-lg border border-info-border bg-info-surface/50 p-3">
            <ScheduleBlockList compact blocks={blocks} onChange={setBlocks} />
          </div>
          <DialogFooter>
            <Button variant="outline" onClick={onClose}>
              cancel
            </Button>
            <Button
              data-testid="save-schedule"
              onClick={() => {
                onSave(blocksToSave(blocks))
                onClose()
              }}
            >
              save schedule
            </Button>
          </DialogFooter>
        </div>
      </DialogContent>
    </Dialog>
  )
}
