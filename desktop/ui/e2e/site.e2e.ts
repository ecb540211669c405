import type { Page } from 'playwright-core'
import { describe, expect, it } from 'vitest'
import type { FakeHost } from './fake-host'
import { usePages } from './harness'

const pages = usePages('app')

const service = (over: Record<string, unknown> = {}) => ({
  installed: true,
  running: true,
  state: 'running',
  startType: 'auto_start',
  statusFile: { exists: true, ageSecs: 2, stale: false },
  ...over,
})
const unpaired = { firebase: { enabled: false, site_id: '' }, processes: [] }
const paired = { firebase: { enabled: true, site_id: 'site-1' }, processes: [] }
const T0 = Date.UTC(2026, 11, 26, 9, 0, 0)

const agentLine = (host: FakeHost, run: string, value: unknown) =>
  host.emit('zorvane://agent-cli', { run, stream: 'stdout', line: JSON.stringify(value), code: null })
const agentExit = (host: FakeHost, run: string, code = 0) =>
  host.emit('zorvane://agent-cli', { run, stream: 'exit', line: null, code })
const text = (page: Page, id: string) => page.getByTestId(id).innerText()
const argsOf = async (host: FakeHost, name: string) => (await host.callsTo(name)).map((c) => c.args)

describe('the footer', () => {
  it.each([
    ['no answer yet', { pending: true } as const, paired, 'checking', null],
    ['a stale status file', { value: service({ statusFile: { exists: true, ageSecs: 400, stale: true } }) }, paired, 'service not running on pc-7', 'footer-start-service'],
    ['a disabled config', { value: service() }, unpaired, 'disabled', 'footer-join-site'],
    ['an empty site id', { value: service() }, { firebase: { enabled: true, site_id: '' } }, 'pc-7 was removed from site', 'footer-join-site'],
  ])('with %s', async (_name, answer, config, sentence, button) => {
    const { page, errors } = await pages.open({
      files: { 'config/config.json': config },
      answers: { service_status: answer, hostname: { value: 'pc-7' }, service_start: { pending: true } },
    })
    await expect.poll(() => text(page, 'footer-status')).toBe(sentence)
    for (const id of ['footer-start-service', 'footer-join-site'])
      expect(await page.getByTestId(id).count()).toBe(id === button ? 1 : 0)
    expect(errors).toEqual([])
  })

  it('names the site, its environment and the service version', async () => {
    const { page } = await pages.open({
      files: {
        'config/config.json': { ...paired, firebase: { ...paired.firebase, api_base: 'https://dev.zorvane.com/api' }, environment: 'production' },
        'tmp/service_status.json': { firebase: { connected: true, site_id: 'site-1', site_name: 'North Plant' }, service: { version: '4.2.16' } },
      },
      answers: { service_status: { value: service() }, hostname: { value: 'pc-7' } },
    })
    await expect.poll(() => text(page, 'footer-status')).toBe('pc-7 is connected to North Plant')
    expect(await text(page, 'footer-environment')).toBe('dev')
    expect(await text(page, 'footer-version')).toBe('v4.2.16')
  })

  const longHost = `${'staging-'.repeat(16)}api.example.invalid`
  it.each([
    { width: 1060, host: 'api.dev.example.invalid:8443', cut: false },
    { width: 780, host: 'api.dev.example.invalid:8443', cut: false },
    { width: 780, host: longHost, cut: true },
  ])('at $width wide cuts the badge $host only when the space runs out: $cut', async ({ width, host, cut }) => {
    const { page } = await pages.open({
      viewport: { width, height: 540 },
      files: {
        'config/config.json': { ...paired, firebase: { ...paired.firebase, api_base: `https://${host}/api` } },
        'tmp/service_status.json': { firebase: { connected: true, site_id: 'site-1', site_name: 'North Plant' }, service: { version: '4.2.16' } },
      },
      answers: { service_status: { value: service() }, hostname: { value: 'pc-7' } },
    })
    await expect.poll(() => text(page, 'footer-status')).toBe('pc-7 is connected to North Plant')
    const badge = page.getByTestId('footer-environment')
    expect(await badge.innerText()).toBe(host)
    expect(await badge.evaluate((el) => el.scrollWidth > el.clientWidth)).toBe(cut)
    // The sentence, the badge and the version stay inside the window.
    for (const id of ['footer-status', 'footer-environment', 'footer-version']) {
      const box = (await page.getByTestId(id).boundingBox())!
      expect(box.x + box.width, id).toBeLessThanOrEqual(width)
      expect(box.width, id).toBeGreaterThan(0)
    }
  })
})

describe('joining a site', () => {
  it('shows the phrase, then the pairing, then the service back once its status file says connected', async () => {
    const { page, host, errors } = await pages.open({
      clock: T0,
      files: { 'config/config.json': unpaired },
      answers: { service_status: { value: service() }, agent_cli_start: { value: 'run-1' } },
    })
    await page.getByTestId('footer-join-site').click()
    await expect.poll(() => argsOf(host, 'agent_cli_start')).toEqual([{ mode: 'join', payload: null, server: null }])
    expect(await text(page, 'join-status')).toBe('requesting a pairing phrase')
    expect(await page.getByTestId('join-phrase').isDisabled()).toBe(true)
    await agentLine(host, 'run-1', { event: 'phrase', value: { pairPhrase: 'amber-fox-42', pairingUrl: 'https://app.zorvane.com/add?c=1' } })
    await agentLine(host, 'run-1', { event: 'status', value: 'waiting for approval' })
    await expect.poll(() => text(page, 'join-phrase')).toBe('amber-fox-42')
    expect(await text(page, 'join-status')).toBe('waiting for approval')
    expect(await page.getByTestId('join-open').innerText()).toBe('open app.zorvane.com/add')
    expect(await page.getByTestId('join-environment').count()).toBe(0)
    expect(await text(page, 'join-phrase-hint')).toBe('click to copy')
    await page.getByTestId('join-phrase').click()
    await expect.poll(() => text(page, 'join-phrase-hint')).toBe('copied to clipboard')
    await page.clock.runFor(2_000)
    await expect.poll(() => text(page, 'join-phrase-hint')).toBe('click to copy')
    await agentLine(host, 'run-1', { event: 'authorized', value: { siteId: 'site-1', serviceRestarted: true } })
    await expect.poll(() => text(page, 'join-status')).toBe('paired — the service is restarting')
    // The end of the run no longer changes anything.
    await agentExit(host, 'run-1', 0)
    await host.setFile('tmp/service_status.json', { firebase: { connected: true, site_id: 'site-1' } })
    await host.emit('zorvane://file-changed', { file: 'service_status', path: 'tmp/service_status.json', at: T0 })
    await expect.poll(() => text(page, 'join-status')).toBe('paired — the service is running')
    expect(await page.getByTestId('join-close').innerText()).toBe('close')
    await page.getByTestId('join-close').click()
    await expect.poll(() => page.getByTestId('join-site-dialog').count()).toBe(0)
    expect(errors).toEqual([])
  })

  it('says when the service has not come back within 45 s, and a run without a result fails', async () => {
    const { page, host } = await pages.open({
      clock: T0,
      files: { 'config/config.json': unpaired },
      answers: { service_status: { value: service() }, agent_cli_start: [{ value: 'run-1' }, { value: 'run-2' }] },
    })
    await page.getByTestId('footer-join-site').click()
    await expect.poll(async () => (await host.callsTo('agent_cli_start')).length).toBe(1)
    await agentLine(host, 'run-1', { event: 'authorized', value: { serviceRestarted: true } })
    await expect.poll(() => text(page, 'join-status')).toBe('paired — the service is restarting')
    await page.clock.runFor(44_000)
    expect(await text(page, 'join-status')).toBe('paired — the service is restarting')
    await page.clock.runFor(1_000)
    await expect.poll(() => text(page, 'join-status')).toBe('paired — the service has not come back yet. restart it from the tray menu.')
    await page.getByTestId('join-close').click()
    // Closing cancels the run, even after the pairing.
    await expect.poll(() => argsOf(host, 'agent_cli_cancel')).toEqual([{ run: 'run-1' }])
    await page.getByTestId('footer-join-site').click()
    await expect.poll(async () => (await host.callsTo('agent_cli_start')).length).toBe(2)
    await agentLine(host, 'run-2', { event: 'done', value: {} })
    await host.emit('zorvane://agent-cli', { run: 'run-2', stream: 'stderr', line: '  token expired ', code: null })
    await agentExit(host, 'run-2', 0)
    await expect.poll(() => page.getByTestId('join-error').innerText()).toMatch(/^pairing failed\s+token expired$/)
  })

  it('switches to dev on five clicks of the title, and not when a pause breaks the count', async () => {
    const { page, host } = await pages.open({
      clock: T0,
      files: { 'config/config.json': unpaired },
      answers: { service_status: { value: service() }, agent_cli_start: [{ value: 'run-1' }, { value: 'run-2' }] },
    })
    await page.getByTestId('footer-join-site').click()
    const title = page.getByTestId('join-site-dialog').getByRole('heading', { name: 'join a site' })
    // Clicks before the phrase do not count.
    for (let i = 0; i < 5; i++) await title.click()
    await agentLine(host, 'run-1', { event: 'phrase', value: { pairPhrase: 'amber-fox-42' } })
    await expect.poll(() => text(page, 'join-phrase')).toBe('amber-fox-42')
    for (let i = 0; i < 4; i++) await title.click()
    await page.clock.runFor(2_000)
    await title.click()
    expect(await host.callsTo('agent_cli_start')).toHaveLength(1)
    for (let i = 0; i < 4; i++) await title.click()
    await expect.poll(() => argsOf(host, 'agent_cli_start')).toEqual([
      { mode: 'join', payload: null, server: null },
      { mode: 'join', payload: null, server: 'dev' },
    ])
    expect(await argsOf(host, 'agent_cli_cancel')).toEqual([{ run: 'run-1' }])
    await expect.poll(() => text(page, 'join-environment')).toBe('dev')
    expect(await text(page, 'join-status')).toBe('requesting a pairing phrase')
    // Lines of the run left behind are dropped.
    await agentLine(host, 'run-1', { event: 'error', value: 'late' })
    await page.waitForTimeout(100)
    expect(await page.getByTestId('join-error').count()).toBe(0)
  })
})

describe('joining from the launch flags', () => {
  it('asks the server and the quib wish given with "--pair"', async () => {
    const { page, host } = await pages.open({
      files: { 'config/config.json': unpaired },
      answers: {
        launch_args: { value: ['zorvane-desktop', '--pair', '--server', 'prod', '--quib'] },
        service_status: { value: service() },
        agent_cli_start: { value: 'run-1' },
      },
    })
    await page.getByTestId('join-site-dialog').waitFor()
    await expect.poll(() => argsOf(host, 'agent_cli_start')).toEqual([{ mode: 'join', payload: { wantsQuib: true }, server: 'prod' }])
    // The production host carries no badge.
    expect(await page.getByTestId('join-environment').count()).toBe(0)
    expect(await page.getByTestId('join-site-dialog').innerText()).toContain('approve this machine at app.zorvane.com/add')
  })
})

describe('leaving a site', () => {
  it('on linux lets the service carry it out and offers to join again', async () => {
    const { page, host } = await pages.open({
      files: { 'config/config.json': paired },
      answers: { service_status: { value: service() }, agent_cli_start: { value: 'run-5' } },
    })
    await page.getByTestId('app-menu-trigger').click()
    await page.getByTestId('menu-leave-site').click()
    expect(await text(page, 'leave-description')).toBe(
      'remove this machine from site-1? zorvane takes it off the dashboard, then restarts its service. pairing it again needs a new phrase.',
    )
    await page.getByTestId('leave-confirm').click()
    await expect.poll(() => text(page, 'leave-status')).toBe('asking the zorvane service…')
    await agentLine(host, 'run-5', { event: 'done', value: { deregistered: true } })
    await agentExit(host, 'run-5', 0)
    await expect.poll(() => text(page, 'leave-description')).toBe('this machine has left site-1 and is no longer monitored.')
    expect(await host.callsTo('service_stop')).toEqual([])
    await page.getByTestId('leave-join').click()
    await page.getByTestId('join-site-dialog').waitFor()
  })

  it('on windows with the service already stopped calls neither stop nor start', async () => {
    const stopped = service({ running: false, state: 'stopped' })
    const { page, host, errors } = await pages.open({
      platform: 'windows',
      files: {
        'config/config.json': paired,
        'tmp/service_status.json': { firebase: { site_id: 'site-1', site_name: 'North Plant' } },
      },
      answers: { service_status: { value: stopped }, service_start: { pending: true }, agent_cli_start: { value: 'run-9' } },
    })
    await page.getByTestId('app-menu-trigger').click()
    await page.getByTestId('menu-leave-site').click()
    await expect.poll(() => text(page, 'leave-description')).toContain('remove this machine from North Plant?')
    await page.getByTestId('leave-confirm').click()
    await expect.poll(() => argsOf(host, 'agent_cli_start')).toEqual([{ mode: 'leave', payload: null, server: null }])
    await agentLine(host, 'run-9', { event: 'status', value: 'stopping the service' })
    await agentLine(host, 'run-9', { event: 'status', value: 'deregistering' })
    await expect.poll(() => text(page, 'leave-status')).toBe('deregistering…')
    expect(await page.getByTestId('leave-close').isDisabled()).toBe(true)
    await agentLine(host, 'run-9', { event: 'done', value: { deregistered: false } })
    await agentExit(host, 'run-9', 0)
    await expect.poll(() => text(page, 'leave-description')).toBe(
      'this machine has left North Plant and is no longer monitored. its row is still on the dashboard — you can remove it there.',
    )
    expect(await host.callsTo('service_stop')).toEqual([])
    // The page's own start, held back by the flow, is not the dialog's.
    expect((await argsOf(host, 'service_start')).filter((a) => (a as { allowElevation: boolean }).allowElevation)).toEqual([])
    const logs = (await argsOf(host, 'log_event')).map((a) => (a as { message: string }).message)
    expect(logs).toEqual([
      'leave-site: started',
      'leave-site: service before the stop: stopped (installed=true)',
      'leave-site: service was already down, nothing to stop',
      'leave-site: spawning the leave helper',
      'leave-site: helper: deregistering',
      'leave-site: helper finished, deregistered=false',
      'leave-site: done',
    ])
    expect(errors).toEqual([])
  })

  it('on windows stops, leaves and starts the service, and a declined prompt offers try again', async () => {
    const { page, host } = await pages.open({
      platform: 'windows',
      clock: T0,
      files: { 'config/config.json': paired },
      answers: {
        service_status: [{ value: service() }],
        service_stop: [{ error: 'Elevation was declined or could not be started' }, { value: { method: 'elevated', stateBefore: 'running' } }],
        service_start: { value: { method: 'scm', stateBefore: 'stopped' } },
        agent_cli_start: { value: 'run-3' },
      },
    })
    await page.getByTestId('app-menu-trigger').click()
    await page.getByTestId('menu-leave-site').click()
    await page.getByTestId('leave-confirm').click()
    await expect.poll(() => page.getByTestId('leave-error').innerText()).toBe('the administrator prompt was declined or could not be shown')
    expect(await text(page, 'leave-description')).toBe(
      'leaving stops the zorvane service first, and it is still running. nothing on this machine changed — it is still paired to site-1.',
    )
    await host.answer('service_status', [{ value: service() }, { value: service({ running: false, state: 'stopped' }) }])
    await page.getByTestId('leave-retry').click()
    await expect.poll(async () => (await host.callsTo('agent_cli_start')).length).toBe(1)
    await host.answer('service_status', { value: service() })
    await agentLine(host, 'run-3', { event: 'done', value: {} })
    await page.clock.runFor(5_000)
    await expect.poll(() => text(page, 'leave-description')).toBe('this machine has left site-1 and is no longer monitored.')
    expect(await argsOf(host, 'service_start')).toContainEqual({ allowElevation: true })
  })
})
