import type { Page } from 'playwright-core'
import { describe, expect, it } from 'vitest'
import type { FakeHost } from './fake-host'
import { usePages } from './harness'

const pages = usePages('app')
const T0 = Date.UTC(2026, 11, 26, 9, 0, 0)
const paired = { firebase: { enabled: true, site_id: 'site-1' }, processes: [] }
const granted = { granted: true, maxTier: 2, wholeSite: false, machineIds: [], adminUrl: 'https://app.zorvane.com/admin/m1' }
const tools = [
  { id: 'claude', label: 'claude code', found: true, on: true, configured: true },
  { id: 'cursor', label: 'cursor', found: true, on: false, configured: false },
  { id: 'zed', label: 'zed', found: false, on: false, configured: false },
]
const command = { value: ['/usr/bin/python3', '/var/lib/zorvane/quib/server.py'] }

const toasts = (page: Page) => page.locator('[data-toast]').allInnerTexts()
const argsOf = async (host: FakeHost, name: string) => (await host.callsTo(name)).map((c) => c.args)
const openSettings = async (page: Page) => {
  await page.getByTestId('app-menu-trigger').click()
  await page.getByTestId('menu-settings').click()
  await page.getByTestId('settings-dialog').waitFor()
}
const navPages = (page: Page) =>
  page.getByRole('navigation', { name: 'settings pages' }).getByRole('button').allInnerTexts()

describe('settings', () => {
  it.each([
    ['linux', { value: null }, ['general']],
    ['macos', { error: 'no quib script here' }, ['general', 'permissions']],
    ['linux', command, ['general', 'quib mcp']],
  ] as const)('on %s with the command %j shows %j', async (platform, answer, shown) => {
    const { page } = await pages.open({ platform, answers: { quib_mcp_command: answer } })
    await openSettings(page)
    await expect.poll(() => navPages(page)).toEqual(shown)
  })

  it('sets the appearance and start on login', async () => {
    const { page, host, errors } = await pages.open({
      answers: {
        appearance_theme: { value: 'dark' },
        set_appearance_theme: { error: 'no settings portal' },
        startup_link_enabled: { value: false },
        set_startup_link: [{ value: true }, { error: 'could not persist the shortcut: denied' }],
      },
    })
    await openSettings(page)
    const dark = page.getByTestId('settings-appearance-dark')
    await expect.poll(() => dark.getAttribute('aria-checked')).toBe('true')
    await page.getByTestId('settings-appearance-light').click()
    expect(await page.getByTestId('settings-appearance-light').getAttribute('aria-checked')).toBe('true')
    await expect.poll(() => argsOf(host, 'set_appearance_theme')).toEqual([{ theme: 'light' }])
    const login = page.getByTestId('settings-start-on-login')
    await login.click()
    await expect.poll(() => login.getAttribute('aria-checked')).toBe('true')
    await login.click()
    await expect.poll(() => toasts(page)).toEqual(['could not change start on login\ncould not persist the shortcut: denied'])
    expect(await login.getAttribute('aria-checked')).toBe('true')
    expect(await argsOf(host, 'set_startup_link')).toEqual([{ enabled: true }, { enabled: false }])
    expect(errors).toEqual([])
  })

  it('shows the grant and the tools, saves a tool choice and refreshes every 10 s and on a sync', async () => {
    const { page, host, errors } = await pages.open({
      clock: T0,
      files: { 'config/config.json': paired, 'tmp/service_status.json': { firebase: { site_id: 'site-1', site_name: 'North Plant' } } },
      answers: { quib_mcp_command: command, fleet_state: { value: granted }, quib_tools: { value: tools }, set_quib_tool: { value: null } },
    })
    await openSettings(page)
    await page.getByTestId('settings-nav-quib').click()
    await expect.poll(() => page.getByTestId('settings-quib-grant').innerText()).toMatch(/how far\s+bounded changes\s+on which machines\s+no machines/)
    expect(await page.getByText('let ai tools on this computer act on other machines in North Plant').count()).toBe(1)
    expect(await page.getByTestId('settings-quib-switch').getAttribute('aria-checked')).toBe('true')
    expect(await page.getByTestId('settings-quib-tools').innerText()).toContain('restart a tool after a change. not found here: zed.')
    expect(await page.getByTestId('quib-command').innerText()).toBe("'/usr/bin/python3' '/var/lib/zorvane/quib/server.py'")
    const reads = async () => (await host.callsTo('fleet_state')).length
    const before = await reads()
    await page.locator('#settings-tool-cursor').click()
    await expect.poll(() => argsOf(host, 'set_quib_tool')).toEqual([{ id: 'cursor', on: true }])
    await page.clock.runFor(10_000)
    await expect.poll(reads).toBe(before + 1)
    await host.emit('quib://tools-synced', { added: ['cursor', 'claude code'], removed: [], failed: [{ label: 'zed', action: 'remove', error: 'read-only file' }] })
    await expect.poll(reads).toBe(before + 2)
    // The newest toast stands on top.
    await expect.poll(() => toasts(page)).toEqual([
      'could not remove quib from zed\nread-only file',
      'quib is in your ai tools\nadded to cursor and claude code. restart them to see it.',
    ])
    expect(errors).toEqual([])
  })

  it('turning off asks first, then sends the hold-off and the agent mode', async () => {
    const { page, host } = await pages.open({
      files: { 'config/config.json': paired },
      answers: {
        hostname: { value: 'pc-7' },
        quib_mcp_command: command,
        fleet_state: { value: granted },
        quib_tools: { value: tools },
        quib_hold_off: { value: null },
        agent_cli_start: { value: 'run-1' },
      },
    })
    await openSettings(page)
    await page.getByTestId('settings-nav-quib').click()
    const sw = page.getByTestId('settings-quib-switch')
    await expect.poll(() => sw.getAttribute('aria-checked')).toBe('true')
    await host.answer('fleet_state', { value: { ...granted, granted: false } })
    await sw.click()
    await page.getByRole('alertdialog').or(page.getByRole('dialog', { name: 'turn off quib mcp?' })).getByRole('button', { name: 'turn off' }).click()
    await expect.poll(() => host.callsTo('quib_hold_off').then((c) => c.length)).toBe(1)
    await expect.poll(() => argsOf(host, 'agent_cli_start')).toEqual([{ mode: 'quib-off', payload: null, server: null }])
    await expect.poll(() => sw.getAttribute('aria-checked')).toBe('false')
  })

  it('turning on without an admin address says the server has not answered, and stays off', async () => {
    const { page, host } = await pages.open({
      files: { 'config/config.json': paired },
      answers: { quib_mcp_command: command, fleet_state: { value: { ...granted, granted: false, adminUrl: '' } }, quib_tools: { value: tools } },
    })
    await openSettings(page)
    await page.getByTestId('settings-nav-quib').click()
    const sw = page.getByTestId('settings-quib-switch')
    await expect.poll(() => sw.isEnabled()).toBe(true)
    await sw.click()
    const confirmText = page.getByText("ai tools on this computer (claude code and cursor) get quib's tools and can act on other machines in site-1.", { exact: false })
    await confirmText.waitFor()
    await page.getByRole('button', { name: 'open admin panel' }).click()
    await expect.poll(() => toasts(page)).toEqual(['could not open the admin panel\nzorvane has not heard from the server yet.'])
    expect(await sw.getAttribute('aria-checked')).toBe('false')
    expect(await host.callsTo('open_external_url')).toEqual([])
  })

  it('not paired: the switch is off and disabled and only the hint and the guide show', async () => {
    const { page } = await pages.open({
      files: { 'config/config.json': { firebase: { enabled: false } } },
      answers: { quib_mcp_command: command, fleet_state: { value: granted }, quib_tools: { value: tools } },
    })
    await openSettings(page)
    await page.getByTestId('settings-nav-quib').click()
    const sw = page.getByTestId('settings-quib-switch')
    expect(await sw.isDisabled()).toBe(true)
    expect(await sw.getAttribute('aria-checked')).toBe('false')
    expect(await page.getByTestId('settings-quib').innerText()).toMatch(/join a site first\.\s+how it works$/)
  })
})
