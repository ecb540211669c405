import type { Page } from 'playwright-core'
import { describe, expect, it } from 'vitest'
import type { FakeHost } from './fake-host'
import { usePages } from './harness'

const pages = usePages('app')

// The window's default size and its smallest.
const SIZES = [
  { width: 1060, height: 640 },
  { width: 780, height: 540 },
] as const

const PROCESS = {
  id: 'p1',
  name: 'lobby wall',
  exe_path: '/opt/wall/run',
  file_path: '',
  cwd: '',
  launch_mode: 'off',
  schedules: null,
}
const paired = { firebase: { enabled: true, site_id: 'site-1' }, processes: [PROCESS] }
const unpaired = { firebase: { enabled: false, site_id: '' }, processes: [PROCESS] }

const fromMenu = (item: string, dialog: string) => async (page: Page) => {
  await page.getByTestId('app-menu-trigger').click()
  await page.getByTestId(item).click()
  await page.getByTestId(dialog).waitFor()
}

const DIALOGS = [
  { name: 'issue report', testId: 'report-issue-dialog', config: paired, open: fromMenu('menu-report-issue', 'report-issue-dialog') },
  {
    name: 'issue report with a long description',
    testId: 'report-issue-dialog',
    config: paired,
    open: async (page: Page) => {
      await fromMenu('menu-report-issue', 'report-issue-dialog')(page)
      await page.getByTestId('report-description').fill(Array.from({ length: 14 }, (_, i) => `line ${i + 1} of what happened`).join('\n'))
    },
  },
  { name: 'settings', testId: 'settings-dialog', config: paired, open: fromMenu('menu-settings', 'settings-dialog') },
  { name: 'join site', testId: 'join-site-dialog', config: unpaired, open: fromMenu('menu-join-site', 'join-site-dialog') },
  { name: 'leave site', testId: 'leave-site-dialog', config: paired, open: fromMenu('menu-leave-site', 'leave-site-dialog') },
  {
    name: 'add process',
    testId: 'drop-confirm',
    config: paired,
    host: {
      platform: 'windows' as const,
      files: { 'C:\\Shows\\Main Show.toe': 'toe', 'C:\\TD\\bin\\TouchDesigner.exe': 'MZ' },
      folders: ['C:\\Shows'],
    },
    open: async (page: Page, host: FakeHost) => {
      const drag = { paths: ['C:\\Shows\\Main Show.toe'], position: { x: 10, y: 10 } }
      await host.emit('shell://drag-enter', drag)
      await page.getByTestId('drop-overlay').waitFor()
      await host.emit('shell://drag-drop', drag)
      await page.getByTestId('drop-confirm').waitFor()
    },
  },
  {
    name: 'schedule editor',
    testId: 'schedule-editor',
    config: paired,
    open: async (page: Page) => {
      await page.getByTestId('process-row').first().click()
      await page.getByTestId('edit-schedule').click()
      await page.getByTestId('schedule-editor').waitFor()
    },
  },
]

/** Where the dialog, its title, its action row and its close button sit, and which of its parts scroll. */
function geometry(page: Page, testId: string) {
  return page.evaluate((testId) => {
    const panel = document.querySelector<HTMLElement>(`[data-testid="${testId}"]`)!
    const box = (el: Element | null) => {
      if (!el) return null
      const r = el.getBoundingClientRect()
      return { top: r.top, bottom: r.bottom, left: r.left, right: r.right }
    }
    const scrolls = (el: HTMLElement) => el.scrollHeight > el.clientHeight + 1 && getComputedStyle(el).overflowY !== 'visible'
    return {
      titlebarBottom: document.querySelector('[data-titlebar]')!.getBoundingClientRect().bottom,
      panel: box(panel)!,
      title: box(panel.querySelector('[data-slot="dialog-title"]')),
      actions: box(panel.querySelector('[data-slot="dialog-footer"]') ?? panel.querySelector('[data-slot="dialog-close"]')),
      panelScrolls: scrolls(panel),
      scrollingParts: [...panel.querySelectorAll<HTMLElement>('*')]
        .filter(scrolls)
        .map((el) => el.closest('[data-slot="dialog-header"], [data-slot="dialog-footer"]') === null),
    }
  }, testId)
}

describe('dialogs fit below the title bar', () => {
  const cases = DIALOGS.flatMap((d) => SIZES.map((size) => ({ ...d, size, label: `${d.name} at ${size.width}×${size.height}` })))

  it.each(cases)('$label', async ({ testId, config, open, size, ...rest }) => {
    const more = 'host' in rest ? rest.host : undefined
    const { page, host, errors } = await pages.open({
      viewport: size,
      reducedMotion: 'reduce',
      ...more,
      files: { 'config/config.json': config, ...more?.files },
      answers: { agent_cli_start: { pending: true } },
    })
    await page.getByTestId('process-row').first().waitFor()
    await open(page, host)
    // Placed once the opening has settled.
    await page.waitForTimeout(100)
    const g = await geometry(page, testId)
    expect(g.panel.top, 'the panel starts below the title bar').toBeGreaterThanOrEqual(g.titlebarBottom)
    expect(g.panel.bottom, 'the panel ends inside the window').toBeLessThanOrEqual(size.height)
    expect(g.panel.left, 'a margin on the left').toBeGreaterThanOrEqual(16)
    expect(g.panel.right, 'a margin on the right').toBeLessThanOrEqual(size.width - 16)
    for (const [part, at] of [
      ['title', g.title],
      ['action row', g.actions],
    ] as const) {
      expect(at, part).not.toBeNull()
      expect(at!.top, `${part} top`).toBeGreaterThanOrEqual(g.panel.top)
      expect(at!.bottom, `${part} bottom`).toBeLessThanOrEqual(g.panel.bottom)
    }
    expect(g.panelScrolls, 'the panel itself never scrolls').toBe(false)
    expect(g.scrollingParts.every(Boolean), 'neither the header nor the action row scrolls').toBe(true)
    expect(errors).toEqual([])
  })

  it('scrolls only the body of the issue report at the smallest size, down to its last field', async () => {
    const { page } = await pages.open({ viewport: SIZES[1], reducedMotion: 'reduce', files: { 'config/config.json': paired } })
    await page.getByTestId('process-row').first().waitFor()
    await fromMenu('menu-report-issue', 'report-issue-dialog')(page)
    const dialog = page.getByTestId('report-issue-dialog')
    const body = dialog.locator('[data-slot="dialog-body"]')
    expect(await body.evaluate((el) => el.scrollHeight > el.clientHeight)).toBe(true)
    const submit = await dialog.getByTestId('report-submit').boundingBox()
    await body.evaluate((el) => el.scrollTo({ top: el.scrollHeight, behavior: 'instant' }))
    // The last field comes into view; the action row does not move.
    const logs = (await dialog.getByTestId('report-attach-logs').boundingBox())!
    const bodyBox = (await body.boundingBox())!
    expect(logs.y).toBeGreaterThanOrEqual(bodyBox.y)
    expect(logs.y + logs.height).toBeLessThanOrEqual(bodyBox.y + bodyBox.height)
    expect(await dialog.getByTestId('report-submit').boundingBox()).toEqual(submit)
  })

  it('brings a failed send into view at the smallest size', async () => {
    const { page } = await pages.open({
      viewport: SIZES[1],
      reducedMotion: 'reduce',
      files: { 'config/config.json': paired },
      answers: { agent_cli_start: { error: 'the helper is not installed' } },
    })
    await page.getByTestId('process-row').first().waitFor()
    await fromMenu('menu-report-issue', 'report-issue-dialog')(page)
    await page.getByTestId('report-description').fill('the list jumps')
    await page.getByTestId('report-submit').click()
    const error = page.getByTestId('report-error')
    await error.waitFor()
    const body = (await page.locator('[data-slot="dialog-body"]').boundingBox())!
    await expect
      .poll(async () => {
        const e = (await error.boundingBox())!
        return e.y >= body.y && e.y + e.height <= body.y + body.height
      })
      .toBe(true)
  })
})
