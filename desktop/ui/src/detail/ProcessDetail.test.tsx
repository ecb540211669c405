import { act, render, screen } from '@testing-library/react'
import { Profiler } from 'react'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { ShellContext, type ShellServices } from '../app/shellContext'
import { MemoryHost } from '../host/memoryHost'
import { createPageStores } from '../stores/pageStores'
import { DetailEditor } from './DetailEditor'
import { platformTexts } from '../model/platformTexts'
import { processesOf } from '../model/processes'
import type { ProcessStatus } from '../model/appStates'
import { ProcessDetail, STARTED_REDRAW_MS } from './ProcessDetail'

const record = processesOf({
  processes: [{ id: 'p1', name: 'kiosk', exe_path: '/usr/bin/xclock', file_path: '', cwd: '/tmp', launch_mode: 'always' }],
})[0]

function show(status: ProcessStatus, startedAt: number | undefined) {
  const noop = () => {}
  return render(
    <ProcessDetail
      process={record}
      status={status}
      startedAt={startedAt}
      sections={{ whatToRun: true, whenToRun: true, howToRun: true }}
      onSectionToggle={noop}
      texts={platformTexts('linux')}
      onSave={noop}
      onPathsEntered={noop}
      onLaunchMode={noop}
      onSchedules={noop}
      scheduleTimezone="UTC"
      onPriority={noop}
      onVisibility={noop}
      onRestart={noop}
      onKill={noop}
      onPick={async () => null}
    />,
  )
}

describe('the started line of a process', () => {
  beforeEach(() => vi.useFakeTimers())
  afterEach(() => vi.useRealTimers())

  it('is worded afresh as time goes by', async () => {
    show('RUNNING', Date.now() - 50_000)
    expect(screen.getByTestId('detail-started')).toHaveTextContent('started 1 minute ago')
    await act(() => vi.advanceTimersByTimeAsync(2 * STARTED_REDRAW_MS))
    expect(screen.getByTestId('detail-started')).toHaveTextContent('started 2 minutes ago')
  })

  it.each<[ProcessStatus, number | undefined]>([
    ['INACTIVE', Date.now() - 50_000],
    ['RUNNING', undefined],
  ])('keeps no timer while nothing is started (%s)', (status, startedAt) => {
    show(status, startedAt)
    expect(screen.queryByTestId('detail-started')).toBeNull()
    expect(vi.getTimerCount()).toBe(0)
  })
})

describe('the detail editor of a process that is not running', () => {
  beforeEach(() => vi.useFakeTimers())
  afterEach(() => vi.useRealTimers())

  it('is not drawn again while nothing changes', async () => {
    const stores = createPageStores(new MemoryHost().bridge())
    const shell = { stores, platform: 'linux' } as unknown as ShellServices
    let draws = 0
    render(
      <ShellContext.Provider value={shell}>
        <Profiler id="editor" onRender={() => draws++}>
          <DetailEditor process={record} status="INACTIVE" startedAt={undefined} loading={false} scheduleTimezone="UTC" />
        </Profiler>
      </ShellContext.Provider>,
    )
    await act(() => vi.advanceTimersByTimeAsync(1_000))
    const settled = draws
    await act(() => vi.advanceTimersByTimeAsync(4 * STARTED_REDRAW_MS))
    expect(draws).toBe(settled)
    stores.dispose()
  })
})
