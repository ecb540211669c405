import { CalendarClockIcon } from 'lucide-react'
import { useState } from 'react'
import { Button } from '@/ui'
import { statusText, STATUS_LOOK, type ProcessStatus } from '../model/appStates'
import { DEFAULT_PROCESS_NAME, textOf, type ProcessRecord } from '../model/processes'
import type { ScheduleBlock } from '../schedule/blocks'
import { ScheduleEditor } from '../schedule/ScheduleEditor'

/** What the shell hands the pane beside the list. */
export interface DetailPaneProps {
  /** The selected record, or null. */
  process: ProcessRecord | null
  status: ProcessStatus
  startedAt: number | undefined
  /** True until config.json has been read once. */
  loading: boolean
  scheduleTimezone: string
  onSaveSchedule: (blocks: ScheduleBlock[]) => void
}

/**
 * The pane beside the list until the full process editor takes this place:
 * the selected process's name and status, and its schedule.
 */
export function DetailPane({ process, status, loading, scheduleTimezone, onSaveSchedule }: DetailPaneProps) {
  const [editing, setEditing] = useState(false)
  if (!process) {
    return (
      <div data-testid="detail-empty" className="flex h-full items-center justify-center p-6 text-sm text-muted-foreground">
        {loading ? 'reading config.json…' : 'select a process to view its details'}
      </div>
    )
  }
  const colour = STATUS_LOOK[status].color
  return (
    <div data-testid="process-detail" className="flex flex-col gap-4 p-6">
      <div className="flex items-baseline gap-3">
        <h1 className="min-w-0 truncate text-lg font-semibold">{textOf(process.name) || DEFAULT_PROCESS_NAME}</h1>
        <span data-testid="detail-status" className="text-sm" style={{ color: `var(${colour})` }}>
          {statusText(status)}
        </span>
      </div>
      <div>
        <Button variant="outline" size="sm" onClick={() => setEditing(true)} data-testid="edit-schedule">
          <CalendarClockIcon aria-hidden="true" />
          edit schedule
        </Button>
      </div>
      {editing && (
        <ScheduleEditor
          schedules={process.schedules}
          scheduleTimezone={scheduleTimezone}
          onClose={() => setEditing(false)}
          onSave={onSaveSchedule}
        />
      )}
    </div>
  )
}
