import { MinusIcon, PlusIcon, Trash2Icon } from 'lucide-react'
import { cn } from '@/lib/cn'
import { Button, Tooltip, TooltipContent, TooltipTrigger } from '@/ui'
import { withKey } from '../model/orderedJson'
import { addBlock, blockColours, isOvernight, newRange, slotOf, withName, withRange, type ScheduleBlock } from './blocks'
import { DayPicker } from './DayPicker'
import { TimeInput } from './TimeInput'

export interface ScheduleBlockListProps {
  blocks: readonly ScheduleBlock[]
  onChange: (blocks: ScheduleBlock[]) => void
  compact?: boolean
}

function IconButton({ label, onClick, children }: { label: string; onClick: () => void; children: React.ReactNode }) {
  return (
    <Tooltip>
      <TooltipTrigger asChild>
        <Button variant="ghost" size="icon-sm" className="size-7" aria-label={label} onClick={onClick}>
          {children}
        </Button>
      </TooltipTrigger>
      <TooltipContent>{label}</TooltipContent>
    </Tooltip>
  )
}

/** One card per block: its name, its days and its time ranges. */
export function ScheduleBlockList({ blocks, onChange, compact = false }: ScheduleBlockListProps) {
  const change = (index: number, block: ScheduleBlock) => onChange(blocks.map((b, i) => (i === index ? block : b)))
  return (
    <div className="flex flex-col gap-3">
      {blocks.map((block, index) => {
        const colour = blockColours[slotOf(block, index)]
        const position = index + 1
        return (
          <div key={index} data-testid="schedule-block" className="flex flex-col gap-2.5 rounded-lg border bg-card p-3">
            <div className="flex items-center gap-2">
              <span aria-hidden="true" data-testid="block-dot" className={cn('size-2.5 shrink-0 rounded-full', colour.fill)} />
              <input
                type="text"
                aria-label="block name"
                data-slot="input"
                placeholder={`block ${position}`}
                value={typeof block.name === 'string' ? block.name : ''}
                onChange={(e) => change(index, withName(block, e.currentTarget.value))}
                className="h-8 min-w-0 flex-1 rounded-md border border-transparent bg-transparent px-2 text-sm outline-none select-text placeholder:text-muted-foreground hover:border-input focus-visible:border-ring focus-visible:ring-[3px] focus-visible:ring-ring/50"
              />
              {blocks.length > 1 && (
                <IconButton label={`remove block ${position}`} onClick={() => onChange(blocks.filter((_, i) => i !== index))}>
                  <Trash2Icon aria-hidden="true" />
                </IconButton>
              )}
            </div>
            <DayPicker
              value={block.days}
              compact={compact}
              onClassName={cn(colour.fill, colour.foreground)}
              onChange={(days) => change(index, withKey(block, 'days', days))}
            />
            {block.ranges.map((range, r) => {
              const overnight = isOvernight(range)
              const last = r === block.ranges.length - 1
              return (
                <div key={r} data-testid="schedule-range" className="flex flex-col gap-1">
                  <div className="flex flex-wrap items-center gap-1.5">
                    <TimeInput
                      label="start time"
                      compact={compact}
                      value={range.start}
                      onChange={(start) => change(index, withRange(block, r, withKey(range, 'start', start)))}
                    />
                    <span className="text-xs text-muted-foreground">to</span>
                    <TimeInput
                      label="stop time"
                      compact={compact}
                      value={range.stop}
                      onChange={(stop) => change(index, withRange(block, r, withKey(range, 'stop', stop)))}
                    />
                    {overnight && (
                      <span
                        data-testid="overnight-badge"
                        className="rounded-sm bg-warning-surface px-1.5 py-0.5 text-[10px] font-medium text-warning"
                      >
                        +1 day
                      </span>
                    )}
                    <span className="ml-auto flex items-center">
                      {block.ranges.length > 1 && (
                        <IconButton
                          label="remove time range"
                          onClick={() => change(index, withKey(block, 'ranges', block.ranges.filter((_, i) => i !== r)))}
                        >
                          <MinusIcon aria-hidden="true" />
                        </IconButton>
                      )}
                      {last && (
                        <IconButton
                          label="add time range"
                          onClick={() => change(index, withKey(block, 'ranges', [...block.ranges, newRange()]))}
                        >
                          <PlusIcon aria-hidden="true" />
                        </IconButton>
                      )}
                    </span>
                  </div>
                  {overnight && (
                    <p data-testid="overnight-note" className="text-xs text-muted-foreground">
                      ends the following day — schedule days control when it <em className="font-medium text-foreground">starts</em>
                    </p>
                  )}
                </div>
              )
            })}
          </div>
        )
      })}
      <Button
        variant="outline"
        className="w-full border-dashed"
        onClick={() => onChange(addBlock(blocks))}
        data-testid="add-schedule-block"
      >
        <PlusIcon aria-hidden="true" />
        add schedule block
      </Button>
    </div>
  )
}
