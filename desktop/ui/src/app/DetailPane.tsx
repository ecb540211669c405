import type { ProcessStatus } from '../model/appStates'
import type { ProcessRecord } from '../model/processes'
import type { ScheduleBlock } from '../schedule/blocks'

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
