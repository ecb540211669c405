import type { Page } from 'playwright-core'
import { describe, expect, it } from 'vitest'
import type { FakeHost } from './fake-host'
import { usePages } from './harness'

const pages = usePages('app')
const T0 = Date.UTC(2026, 11, 26, 9, 0, 0)

const modes = async (host: FakeHost) =>
  (await host.callsTo('agent_cli_start')).map((c) => (c.args as { mode: string }).mode)
const finish = async (host: FakeHost, run: string, line: unknown, code: number) => {
  await host.emit('zorvane://agent-cli', { run, stream: 'stdout', line: JSON.stringify(line), code: null })
  await host.emit('zorvane://agent-cli', { run, stream: 'exit', line: null, code })
}

// Each second is timed from the last change the page drew, so the clock moves
// one second at a time and waits for the page to draw it.
async function seconds(page: Page, n: number) {
  const remaining = page.getByTestId('restart-remaining')
  for (let i = 0; i < n; i++) {
    const before = await remaining.innerText()
    await page.clock.runFor(1_000)
    if (before !== '0:00') await expect.poll(() => remaining.innerText()).not.toBe(before)
  }
}

describe('the restart countdown', () => {
  it('counts down, holds while paused and restarts once at zero, even when paused and resumed there', async () => {
    const { page, host, errors } = await pages.open({
      clock: T0,
      answers: {
        launch_args: { value: ['zorvane-desktop', '--restart-prompt'] },
        agent_cli_start: [{ value: 'run-1' }, { value: 'run-2' }],
      },
    })
    const remaining = page.getByTestId('restart-remaining')
    await expect.poll(() => remaining.innerText()).toBe('2:00')
    await seconds(page, 1)
    expect(await remaining.innerText()).toBe('1:59')
    await seconds(page, 29)
    await expect.poll(() => remaining.innerText()).toBe('1:30')
    await page.getByTestId('restart-pause').click()
    expect(await page.getByTestId('restart-countdown').innerText()).toContain('countdown paused')
    await page.clock.runFor(10_000)
    expect(await remaining.innerText()).toBe('1:30')
    await page.getByTestId('restart-pause').click()
    await seconds(page, 90)
    expect(await remaining.innerText()).toBe('0:00')
    await expect.poll(() => modes(host)).toEqual(['reboot-now'])
    await expect.poll(() => page.getByTestId('restart-now').innerText()).toBe('restarting…')
    await finish(host, 'run-1', { event: 'error', value: 'shutdown.exe was refused' }, 1)
    await expect.poll(() => page.getByTestId('restart-error').innerText()).toMatch(/could not restart this machine\s+shutdown.exe was refused/)
    expect(await page.getByTestId('restart-now').isEnabled()).toBe(true)
    // A pause and a resume at zero are no new reason to restart.
    await page.getByTestId('restart-pause').click()
    await page.getByTestId('restart-pause').click()
    await page.clock.runFor(3_000)
    expect(await modes(host)).toEqual(['reboot-now'])
    await page.getByTestId('restart-cancel').click()
    await expect.poll(() => modes(host)).toEqual(['reboot-now', 'dismiss-reboot'])
    await finish(host, 'run-2', { event: 'error', value: 'no reboot pending' }, 1)
    // A failed dismissal still closes.
    await expect.poll(() => page.getByTestId('restart-countdown').count()).toBe(0)
    expect(errors).toEqual([])
  })

  it('closes once "restart now" succeeds, and Escape does not close it', async () => {
    const { page, host } = await pages.open({
      clock: T0,
      answers: { launch_args: { value: ['zorvane-desktop', '--restart-prompt'] }, agent_cli_start: { value: 'run-1' } },
    })
    await page.getByTestId('restart-countdown').waitFor()
    await page.keyboard.press('Escape')
    expect(await page.getByTestId('restart-countdown').count()).toBe(1)
    await page.getByTestId('restart-now').click()
    await expect.poll(() => modes(host)).toEqual(['reboot-now'])
    await finish(host, 'run-1', { event: 'done', value: {} }, 0)
    await expect.poll(() => page.getByTestId('restart-countdown').count()).toBe(0)
    await page.clock.runFor(130_000)
    expect(await modes(host)).toEqual(['reboot-now'])
  })
})
