import type { Page } from 'playwright-core'
import { describe, expect, it } from 'vitest'
import type { FakeHost } from './fake-host'
import { usePages } from './harness'

const pages = usePages('app')

const rootClasses = (page: Page) => page.evaluate(() => [...document.documentElement.classList])
const toasts = (page: Page) => page.locator('[data-toast]').allInnerTexts()
const stoppedService = {
  installed: true,
  running: false,
  state: 'stopped',
  startType: 'auto_start',
  statusFile: { exists: true, ageSecs: 2, stale: false },
}
const config = {
  processes: [
    { id: 'a', name: 'A', exe_path: '/opt/a' },
    { id: 'b', name: 'B', exe_path: '/opt/b' },
  ],
}

async function callNames(host: FakeHost, name: string) {
  return (await host.callsTo(name)).map((c) => c.args)
}

describe('boot', () => {
  it('starts dark when the appearance cannot be resolved, follows the host to light, and makes one service store', async () => {
    const { page, host, errors } = await pages.open({
      answers: {
        resolved_appearance: { error: 'the settings portal is not there' },
        service_status: { value: stoppedService },
        service_start: { value: { method: 'scm', stateBefore: 'stopped' } },
      },
    })
    await page.getByTestId('titlebar').waitFor()
    expect(await rootClasses(page)).toContain('dark')
    await host.emit('appearance-resolved', 'light')
    await expect.poll(() => rootClasses(page)).toContain('light')
    expect(await rootClasses(page)).not.toContain('dark')
    expect(await page.evaluate(() => document.documentElement.style.colorScheme)).toBe('light')
    // However often React draws the shell, the page starts the service once.
    await expect.poll(async () => (await host.callsTo('service_start')).length).toBe(1)
    await page.waitForTimeout(300)
    expect(await callNames(host, 'service_start')).toEqual([{ allowElevation: false }])
    expect(errors).toEqual([])
  })

  it('offers the native menu only over text fields', async () => {
    const { page } = await pages.open({ files: { 'config/config.json': config } })
    await page.getByTestId('process-row').first().waitFor()
    const prevented = await page.evaluate(() => {
      const fire = (el: Element) => !el.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true }))
      const input = document.createElement('input')
      document.body.appendChild(input)
      const result = { empty: fire(document.querySelector('[data-testid="detail-pane"]')!), input: fire(input) }
      input.remove()
      return result
    })
    expect(prevented).toEqual({ empty: true, input: false })
  })
})

describe.each(['windows', 'linux'] as const)('the app menu on %s', (platform) => {
  it('leaves out the viewer when it is not installed, and restarts the service its own way', async () => {
    const { page, host, errors } = await pages.open({
      platform,
      answers: { kivra_viewer_installed: { value: false }, service_restart: { value: null } },
    })
    await page.getByTestId('app-menu-trigger').click()
    await page.getByTestId('menu-docs').waitFor()
    expect(await page.getByTestId('menu-kivra').count()).toBe(0)
    // The first item is docs, with no separator above it.
    expect(await page.locator('[data-testid="app-menu"] > *').first().getAttribute('data-testid')).toBe('menu-docs')
    await page.getByTestId('menu-restart-service').click()
    await expect.poll(() => toasts(page)).toEqual(['restarting the zorvane service'])
    if (platform === 'windows') {
      expect(await host.callsTo('service_restart')).toEqual([])
      expect(await callNames(host, 'write_zorvane_json')).toEqual([{ path: 'tmp/restart.flag', json: {} }])
      expect(await host.file('tmp/restart.flag')).toBe('{}')
    } else {
      expect(await host.callsTo('service_restart')).toHaveLength(1)
      expect(await host.file('tmp/restart.flag')).toBeUndefined()
    }
    expect(errors).toEqual([])
  })
})

describe('the app menu', () => {
  it('shows the viewer first when it is installed, and reports a failed restart', async () => {
    const { page } = await pages.open({
      answers: { kivra_viewer_installed: { value: true }, service_restart: { error: 'zorvane.service is masked' } },
    })
    await expect.poll(async () => {
      await page.getByTestId('app-menu-trigger').click()
      const n = await page.getByTestId('menu-kivra').count()
      if (n === 0) await page.keyboard.press('Escape')
      return n
    }).toBe(1)
    const order = await page.locator('[data-testid="app-menu"] > *').evaluateAll((els) =>
      els.slice(0, 2).map((e) => e.getAttribute('data-testid') ?? e.getAttribute('data-slot')),
    )
    expect(order).toEqual(['menu-kivra', 'dropdown-menu-separator'])
    await page.getByTestId('menu-restart-service').click()
    await expect.poll(() => toasts(page)).toEqual(['could not restart the service\nzorvane.service is masked'])
  })
})

describe('the window buttons', () => {
  it('show restore while maximised and run the window operations', async () => {
    const { page, host } = await pages.open({ answers: { 'shell:window:is_maximized': { value: true } } })
    const max = page.getByTestId('window-maximize')
    await expect.poll(() => max.getAttribute('aria-label')).toBe('restore')
    expect(await max.getAttribute('data-maximized')).toBe('')
    await page.getByRole('button', { name: 'minimise' }).click()
    await max.click()
    await page.getByRole('button', { name: 'close' }).click()
    await expect.poll(async () => (await host.calls()).map((c) => c.name).filter((n) => /:(minimize|toggle_maximize|close)$/.test(n))).toEqual([
      'shell:window:minimize',
      'shell:window:toggle_maximize',
      'shell:window:close',
    ])
  })
})

describe('the title bar', () => {
  it('drags the window when a press moves, and toggles maximise on a double press', async () => {
    const { page, host } = await pages.open()
    const bar = (await page.getByTestId('titlebar-drag').boundingBox())!
    const ops = async () => (await host.calls()).map((c) => c.name).filter((n) => /:(start_dragging|toggle_maximize)$/.test(n))
    await page.mouse.click(bar.x + 20, bar.y + 10)
    expect(await ops()).toEqual([])
    await page.mouse.move(bar.x + 20, bar.y + 10)
    await page.mouse.down()
    await page.mouse.move(bar.x + 60, bar.y + 12)
    await page.mouse.up()
    await page.mouse.dblclick(bar.x + 20, bar.y + 10)
    // Presses on the menu button are the button's own.
    await page.getByTestId('app-menu-trigger').dblclick()
    await expect.poll(ops).toEqual(['shell:window:start_dragging', 'shell:window:toggle_maximize'])
  })
})

describe('the sidebar divider', () => {
  it('collapses to the rail below 120 px and writes the layout after a pause and on release', async () => {
    const { page, host } = await pages.open({
      files: { 'config/config.json': config },
      answers: { sidebar_width: { value: 288 }, sidebar_collapsed: { value: false } },
    })
    await page.getByTestId('process-row').first().waitFor()
    const box = (await page.getByTestId('sidebar-divider').boundingBox())!
    const y = box.y + 200
    await page.mouse.move(box.x, y)
    await page.mouse.down()
    // Straight to the left: the width itself never changes on the way.
    await page.mouse.move(60, y)
    expect(await page.getByTestId('process-list').getAttribute('data-collapsed')).toBe('')
    expect(await page.getByTestId('sidebar-divider').getAttribute('aria-valuenow')).toBe('48')
    // Still holding: one write once the pointer has rested for 250 ms.
    await page.waitForTimeout(400)
    expect(await callNames(host, 'set_sidebar_collapsed')).toEqual([{ collapsed: true }])
    expect(await host.callsTo('set_sidebar_width')).toEqual([])
    // Back out past 120 px gives a width of at least 200; the release writes at once.
    await page.mouse.move(340, y)
    await page.mouse.up()
    expect(await page.getByTestId('process-list').getAttribute('data-collapsed')).toBeNull()
    expect(await callNames(host, 'set_sidebar_collapsed')).toEqual([{ collapsed: true }, { collapsed: false }])
    expect(await callNames(host, 'set_sidebar_width')).toEqual([{ width: 340 }])
    await page.waitForTimeout(300)
    expect(await host.callsTo('set_sidebar_width')).toHaveLength(1)
  })

  it('resizes from the keyboard', async () => {
    const { page } = await pages.open({ answers: { sidebar_width: { value: 200 }, sidebar_collapsed: { value: false } } })
    const divider = page.getByTestId('sidebar-divider')
    await expect.poll(() => divider.getAttribute('aria-valuenow')).toBe('200')
    await divider.focus()
    const steps: [string, string][] = [
      ['ArrowLeft', '48'],
      ['ArrowRight', '200'],
      ['Shift+ArrowRight', '232'],
      ['End', '400'],
      ['Home', '48'],
    ]
    for (const [key, width] of steps) {
      await page.keyboard.press(key)
      expect(await divider.getAttribute('aria-valuenow'), key).toBe(width)
    }
  })
})

describe('confirmations', () => {
  it('run nothing when cancelled with Escape', async () => {
    const text = JSON.stringify(config, null, 4)
    const { page, host } = await pages.open({ files: { 'config/config.json': text }, reducedMotion: 'reduce' })
    await page.getByTestId('process-row').first().click({ button: 'right' })
    await page.getByRole('menuitem', { name: 'delete' }).click()
    const dialog = page.getByTestId('confirm-dialog')
    await dialog.waitFor()
    expect(await dialog.innerText()).toContain('remove A from this machine?')
    expect((await dialog.boundingBox())!.width).toBeLessThanOrEqual(384)
    // The title bar stays above the overlay, dimmed.
    const cover = () => page.evaluate(() => getComputedStyle(document.querySelector('[data-titlebar]')!, '::after').opacity)
    await expect.poll(cover).toBe('1')
    await page.keyboard.press('Escape')
    await expect.poll(() => dialog.count()).toBe(0)
    await page.waitForTimeout(100)
    expect(await host.callsTo('write_zorvane_json')).toEqual([])
    expect(await host.file('config/config.json')).toBe(text)
    expect(await page.getByTestId('process-row').count()).toBe(2)
  })
})

describe('a config.json that cannot be read', () => {
  it('shows the callout with the error and keeps the last copy on screen until a good read', async () => {
    const { page, host } = await pages.open({ files: { 'config/config.json': '{"processes": [{"id": "a", "name": "alpha"}]}' } })
    await page.getByTestId('process-row').waitFor()
    const changed = () => host.emit('zorvane://file-changed', { file: 'config', path: 'config/config.json', at: 1 })
    await host.setFile('config/config.json', '{"processes": [')
    await changed()
    const callout = page.getByTestId('config-error')
    await callout.waitFor()
    const said = await callout.innerText()
    expect(said).toContain('could not read config.json — showing the last copy this window read.')
    expect(said).toContain('/var/lib/zorvane/config/config.json contains invalid JSON')
    expect(await page.getByTestId('process-row').allInnerTexts()).toEqual(['alpha'])
    await host.setFile('config/config.json', '{"processes": [{"id": "a", "name": "alpha 2"}]}')
    await changed()
    await expect.poll(() => callout.count()).toBe(0)
    expect(await page.getByTestId('process-row').allInnerTexts()).toEqual(['alpha 2'])
  })
})
