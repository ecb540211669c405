import type { Page } from 'playwright-core'
import { describe, expect, it } from 'vitest'
import { usePages } from './harness'

const pages = usePages('app')

const days = (page: Page, block = 0) =>
  page
    .getByTestId('schedule-block')
    .nth(block)
    .locator('[data-day]')
    .evaluateAll((els) => els.filter((e) => e.getAttribute('aria-pressed') === 'true').map((e) => e.getAttribute('data-day')))

async function openEditor(page: Page) {
  await page.getByTestId('process-row').first().click()
  await page.getByTestId('edit-schedule').click()
  await page.getByTestId('schedule-editor').waitFor()
}

const CONFIG = (schedules: string) =>
  `{"processes": [{"id": "p", "name": "wall", "exe_path": "/opt/wall", "schedules": ${schedules}, "launch_mode": "scheduled"}, {"id": "q", "name": "other", "schedules": null}], "site": 1}`

describe('toasts over the schedule editor', () => {
  it.each([
    [1060, 640],
    [780, 540],
  ])('stand clear of its action row at %d x %d', async (width, height) => {
    const { page, host, errors } = await pages.open({ files: { 'config/config.json': CONFIG('null') } })
    await page.setViewportSize({ width, height })
    await openEditor(page)
    await host.emit('quib://tools-synced', { added: ['a tool with a long name', 'another tool'], removed: [], failed: [] })
    await page.locator('[data-toast]').first().waitFor()
    const boxes = async () => ({
      row: await page.locator('[data-slot="dialog-footer"]').boundingBox(),
      toasts: await page.locator('[data-toast]').evaluateAll((els) => els.map((e) => e.getBoundingClientRect().toJSON())),
    })
    const { row, toasts } = await boxes()
    expect(row).not.toBeNull()
    for (const t of toasts as DOMRect[]) {
      const apart = t.bottom <= row!.y || t.y >= row!.y + row!.height || t.right <= row!.x || t.x >= row!.x + row!.width
      expect(apart, `toast ${JSON.stringify(t)} over the action row ${JSON.stringify(row)}`).toBe(true)
    }
    // Once the editor is gone, the toasts go back to the corner.
    await page.keyboard.press('Escape')
    await page.getByTestId('schedule-editor').waitFor({ state: 'detached' })
    await expect
      .poll(() => page.locator('[data-toast]').first().evaluate((e) => Math.round(innerHeight - e.getBoundingClientRect().bottom)))
      .toBe(16)
    expect(errors).toEqual([])
  })
})

describe('the schedule editor', () => {
  it('shows an overnight range with its badge, its note and two bars in its own day', async () => {
    const { page, errors } = await pages.open({
      files: { 'config/config.json': CONFIG('[{"days": ["tue"], "ranges": [{"start": "22:00", "stop": "06:00"}, {"start": "09:00", "stop": "09:05"}]}]') },
      answers: { service_status: { error: 'no' } },
    })
    await openEditor(page)
    expect(await page.getByTestId('overnight-badge').allInnerTexts()).toEqual(['+1 day'])
    expect(await page.getByTestId('overnight-note').innerText()).toBe('ends the following day — schedule days control when it starts')
    const column = page.getByTestId('week-summary-tue')
    expect(await column.getAttribute('data-active')).toBe('true')
    expect(await page.getByTestId('week-summary-mon').getAttribute('data-active')).toBe('false')
    const bars = await column.getByTestId('week-summary-bar').evaluateAll((els) =>
      els.map((e) => {
        const c = e.parentElement!.getBoundingClientRect()
        const r = e.getBoundingClientRect()
        return { top: Math.round(((r.top - c.top) / c.height) * 1000) / 10, height: Math.round((r.height / c.height) * 1000) / 10 }
      }),
    )
    // 22:00 to 24:00 at the bottom, 00:00 to 06:00 at the top, and a five-minute window at 2%.
    expect(bars).toEqual([
      { top: 91.7, height: 8.3 },
      { top: 0, height: 25 },
      { top: 37.5, height: 2 },
    ])
    // Focus starts on the first block's name field.
    expect(await page.evaluate(() => document.activeElement?.getAttribute('aria-label'))).toBe('block name')
    expect(errors).toEqual([])
  })

  it('switches days by sweeping across the pills, reuses colour slots, and keeps unknown keys on save', async () => {
    const stored =
      '[{"colorIndex": 0, "owner": "ops", "days": ["mon", "tue", "wed", "thu", "fri"], "ranges": [{"start": "08:00", "stop": "12:00", "note": "am"}]},' +
      ' {"colorIndex": 1, "days": ["sat"], "ranges": [{"start": "10:00", "stop": "11:00"}]},' +
      ' {"colorIndex": 2, "days": ["sun"], "ranges": [{"start": "10:00", "stop": "11:00"}]}]'
    const { page, host } = await pages.open({ files: { 'config/config.json': CONFIG(stored) } })
    await openEditor(page)
    const first = page.getByTestId('schedule-block').first()

    // From a switched-on pill across four others: all five off; the release outside ends the sweep.
    const pill = (d: string) => first.locator(`[data-day="${d}"]`)
    const at = async (d: string) => {
      const b = (await pill(d).boundingBox())!
      return [b.x + b.width / 2, b.y + b.height / 2] as const
    }
    await page.mouse.move(...(await at('mon')))
    await page.mouse.down()
    for (const d of ['tue', 'wed', 'thu', 'fri']) await page.mouse.move(...(await at(d)), { steps: 2 })
    await page.mouse.move(5, 5)
    await page.mouse.up()
    expect(await days(page)).toEqual([])
    await page.mouse.move(...(await at('sat')))
    expect(await days(page)).toEqual([])
    // From a switched-off pill: on, in the order swept.
    await page.mouse.move(...(await at('sun')))
    await page.mouse.down()
    await page.mouse.move(...(await at('sat')), { steps: 2 })
    await page.mouse.up()
    expect(
      await first.locator('[data-day]').evaluateAll((els) => els.map((e) => e.getAttribute('aria-pressed'))),
    ).toEqual(['false', 'false', 'false', 'false', 'false', 'true', 'true'])

    // Removing the block in slot 1 frees it for the next new block.
    await page.getByRole('button', { name: 'remove block 2' }).click()
    await page.getByTestId('add-schedule-block').click()
    await page.getByRole('textbox', { name: 'block name' }).nth(2).fill('late')

    await page.getByTestId('save-schedule').click()
    await expect.poll(() => page.getByTestId('schedule-editor').count()).toBe(0)
    await expect.poll(async () => (await host.callsTo('write_zorvane_json')).length).toBe(1)
    const text = (await host.file('config/config.json'))!
    const doc = JSON.parse(text)
    expect(Object.keys(doc)).toEqual(['processes', 'site'])
    expect(Object.keys(doc.processes[0])).toEqual(['id', 'name', 'exe_path', 'schedules', 'launch_mode'])
    expect(doc.processes[1]).toEqual({ id: 'q', name: 'other', schedules: null })
    expect(doc.processes[0].schedules).toEqual([
      { colorIndex: 0, owner: 'ops', days: ['sun', 'sat'], ranges: [{ start: '08:00', stop: '12:00', note: 'am' }] },
      { colorIndex: 2, days: ['sun'], ranges: [{ start: '10:00', stop: '11:00' }] },
      { colorIndex: 1, days: ['mon', 'tue', 'wed', 'thu', 'fri'], ranges: [{ start: '09:00', stop: '17:00' }], name: 'late' },
    ])
    expect(Object.keys(doc.processes[0].schedules[0])).toEqual(['colorIndex', 'owner', 'days', 'ranges'])
  })

  it('opens on the default block, takes typed and stepped times, and drops a cancelled edit', async () => {
    const { page, host } = await pages.open({ files: { 'config/config.json': CONFIG('"weekdays"') } })
    await openEditor(page)
    expect(await page.getByTestId('schedule-block').count()).toBe(1)
    expect(await days(page)).toEqual(['mon', 'tue', 'wed', 'thu', 'fri'])
    const start = page.getByRole('textbox', { name: 'start time' })
    await start.fill('2230')
    await start.press('Enter')
    // The browser's locale picks the display.
    const cycle = await page.evaluate(() => new Intl.DateTimeFormat(undefined, { hour: 'numeric' }).resolvedOptions().hourCycle)
    const h24 = cycle === 'h23' || cycle === 'h24'
    expect(await start.inputValue()).toBe(h24 ? '22:30' : '10:30 pm')
    await page.getByRole('button', { name: 'stop time, 15 minutes earlier' }).click()
    expect(await page.getByRole('textbox', { name: 'stop time' }).inputValue()).toBe(h24 ? '16:45' : '4:45 pm')
    await start.fill('nonsense')
    await start.press('Escape')
    expect(await page.getByTestId('schedule-editor').count()).toBe(1)
    expect(await start.inputValue()).toBe(h24 ? '22:30' : '10:30 pm')
    expect(await page.getByTestId('overnight-badge').count()).toBe(1)
    await page.getByRole('button', { name: 'cancel' }).click()
    await expect.poll(() => page.getByTestId('schedule-editor').count()).toBe(0)
    expect(await host.callsTo('write_zorvane_json')).toEqual([])
  })
})
