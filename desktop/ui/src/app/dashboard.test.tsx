import { act, render, screen } from '@testing-library/react'
import { Profiler } from 'react'
import { describe, expect, it, vi } from 'vitest'
import { answerRunningService, MemoryHost } from '../host/memoryHost'
import { createPageStores } from '../stores/pageStores'
import { AppShell, createFileDropWatch } from './AppShell'
import { dashboardSlots } from './dashboard'

describe('dashboard footer', () => {
  it('is drawn again only when a service answer changes what it shows, not on every 15 s answer', async () => {
    vi.useFakeTimers()
    try {
      const host = new MemoryHost()
      answerRunningService(host)
      let running = true
      const answer = host.handlerOf('service_status')
      host.handle('service_status', (args) => ({ ...(answer(args, host) as object), running }))
      const stores = createPageStores(host.bridge())
      let draws = 0
      render(
        <AppShell
          stores={stores}
          drops={createFileDropWatch(stores)}
          slots={{
            ...dashboardSlots,
            footer: () => (
              <Profiler id="footer" onRender={() => draws++}>
                {dashboardSlots.footer!()}
              </Profiler>
            ),
          }}
        />,
      )
      await act(() => vi.advanceTimersByTimeAsync(1_000))
      const settled = draws
      const queries = host.callsOf('service_status').length
      await act(() => vi.advanceTimersByTimeAsync(45_000))
      expect(host.callsOf('service_status').length).toBe(queries + 3)
      expect(draws).toBe(settled)

      running = false
      await act(() => vi.advanceTimersByTimeAsync(15_000))
      expect(draws).toBeGreaterThan(settled)
      expect(screen.getByTestId('footer-start-service')).toBeInTheDocument()
      stores.dispose()
    } finally {
      vi.useRealTimers()
    }
  })
})
