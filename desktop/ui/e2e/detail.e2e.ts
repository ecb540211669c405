import type { Page } from 'playwright-core'
import { describe, expect, it } from 'vitest'
import { usePages } from './harness'
import { contrast, pixelsAt } from './pixels'

const pages = usePages('app')

type Host = Awaited<ReturnType<typeof pages.open>>['host']

const toasts = (page: Page) => page.locator('[data-toast]').allInnerTexts()
const writes = async (host: Host) =>
  (await host.callsTo('write_zorvane_json')).filter((c) => (c.args as { path: string }).path === 'config/config.json')
const stored = async (host: Host) => JSON.parse((await host.file('config/config.json')) ?? '{}').processes[0] as Record<string, unknown>

const CONFIG = (fields: string) =>
  `{"processes": [{"id": "p1", "name": "wall", "exe_path": "C:\\\\Apps\\\\wall.exe", "file_path": "", "cwd": "C:\\\\Apps", "time_delay": "0", "time_to_init": "10", "relaunch_attempts": "5", "launch_mode": "off"${fields}}]}`

async function openDetail(options: Parameters<typeof pages.open>[0] = {}, fields = '') {
  const opened = await pages.open({ platform: 'windows', files: { 'config/config.json': CONFIG(fields) }, ...options })
  await opened.page.getByTestId('process-row').first().click()
  await opened.page.locator('#name').waitFor()
  return opened
}

describe('the process editor writes the form when a field is left', () => {
  it('Enter then blur writes once; an empty name and a number that normalises to the stored value write nothing', async () => {
    const { page, host, errors } = await openDetail()
    const name = page.locator('#name')
    await name.fill('wall left')
    await name.press('Enter')
    await page.locator('#cwd').click()
    await page.locator('#time_delay').click()
    await expect.poll(async () => (await writes(host)).length).toBe(1)
    expect(await stored(host)).toMatchObject({ name: 'wall left' })

    // An empty name is never saved, and the field keeps what was typed.
    await name.fill('   ')
    await page.locator('#time_delay').click()
    expect(await name.inputValue()).toBe('   ')
    // Letters in the delay revert to the stored 0 without a write.
    await name.fill('wall left')
    await page.locator('#time_delay').fill('soon')
    await page.locator('#cwd').click()
    expect(await page.locator('#time_delay').inputValue()).toBe('0')
    // A number is written as plain decimal text, never as typed.
    await page.locator('#time_to_init').fill('0x10')
    await page.locator('#time_to_init').press('Enter')
    await expect.poll(async () => (await stored(host)).time_to_init).toBe('16')
    expect(await page.locator('#time_to_init').inputValue()).toBe('16')
    expect((await writes(host)).length).toBe(2)
    expect(errors).toEqual([])
  })

  it('an outside change of cwd waits while a field has focus', async () => {
    const { page, host } = await openDetail()
    await page.locator('#name').click()
    await host.setFile('config/config.json', CONFIG('').replace('"cwd": "C:\\\\Apps"', '"cwd": "D:\\\\Elsewhere"'))
    await host.emit('zorvane://file-changed', { path: 'config/config.json', file: 'config' })
    await page.waitForTimeout(400)
    expect(await page.locator('#cwd').inputValue()).toBe('C:\\Apps')
    await page.locator('#time_delay').focus()
    await page.locator('#time_delay').blur()
    await expect.poll(() => page.locator('#cwd').inputValue()).toBe('D:\\Elsewhere')
    expect(await writes(host)).toHaveLength(0)

    // Typing while the outside change arrives: the form is written whole, its cwd included.
    await page.locator('#name').click()
    await host.setFile('config/config.json', CONFIG('').replace('"cwd": "C:\\\\Apps"', '"cwd": "E:\\\\Third"'))
    await host.emit('zorvane://file-changed', { path: 'config/config.json', file: 'config' })
    await page.waitForTimeout(400)
    await page.locator('#name').fill('wall two')
    await page.locator('#time_delay').click()
    await expect.poll(async () => (await stored(host)).name).toBe('wall two')
    expect(await stored(host)).toMatchObject({ cwd: 'D:\\Elsewhere' })
  })

  it('a launch mode needs an exe path; off is always allowed', async () => {
    const { page, host } = await openDetail()
    await page.locator('#exe_path').fill('')
    await page.locator('#exe_path').press('Enter')
    await expect.poll(async () => (await stored(host)).exe_path).toBe('')
    await page.getByTestId('launch-mode-always').click()
    await expect.poll(() => toasts(page)).toEqual(['an exe path is required before a launch mode can be set'])
    expect(await page.getByTestId('launch-mode-off').getAttribute('aria-checked')).toBe('true')
    expect(await writes(host)).toHaveLength(1)
  })
})

describe('path checks', () => {
  it.each([
    {
      field: 'exe_path',
      value: 'C:\\Apps',
      title: 'this is a folder, not a file',
      folder: 'browse starts inside it: C:\\Apps',
    },
    {
      field: 'cwd',
      value: 'C:\\Apps\\wall.exe',
      title: 'this is a file, not a folder',
      folder: 'browse starts in its folder: C:\\Apps',
    },
    { field: 'exe_path', value: 'wall.exe', title: "can't find this file", folder: null },
    { field: 'exe_path', value: '\\\\server\\share\\wall.exe', title: "zorvane can't launch from a network path", folder: null },
    { field: 'exe_path', value: '\\\\?\\C:\\wall.exe', title: "zorvane can't launch from this path", folder: null },
    {
      field: 'file_path',
      value: 'C:\\Shows\\Gone Show.toe --window',
      title: "can't find this file",
      folder: 'browse starts in the nearest folder that exists: C:\\Shows',
      shownPath: 'C:\\Shows\\Gone Show.toe',
    },
    {
      field: 'exe_path',
      value: 'C:\\Links\\wall.exe',
      title: "zorvane can't launch through a symbolic link",
      folder: 'browse starts in its folder: C:\\Links',
      link: true,
    },
  ])('$field $value opens "$title"', async ({ field, value, title, folder, shownPath, link }) => {
    const { page, errors } = await openDetail({
      files: { 'config/config.json': CONFIG(''), 'C:\\Apps\\wall.exe': 'MZ' },
      folders: ['C:\\Shows'],
      ...(link ? { answers: { path_status: { value: 'file-link' } } } : {}),
    })
    const input = page.locator(`#${field}`)
    await input.fill(value)
    await input.press('Enter')
    const dialog = page.getByTestId('missing-path')
    await dialog.waitFor()
    expect(await dialog.getByRole('heading').innerText()).toBe(title)
    const fieldName = field === 'exe_path' ? 'exe' : field === 'file_path' ? 'path / args' : 'cwd'
    expect(await page.getByTestId('missing-path-process').innerText()).toBe(`wall · ${fieldName}`)
    expect(await page.getByTestId('missing-path-value').innerText()).toBe(shownPath ?? value)
    if (folder === null) expect(await page.getByTestId('missing-path-folder').count()).toBe(0)
    else expect(await page.getByTestId('missing-path-folder').innerText()).toBe(folder)
    // The focus is on the dialog itself, not on a button.
    expect(await page.evaluate(() => document.activeElement?.getAttribute('data-testid'))).toBe('missing-path')
    await page.getByRole('button', { name: 'ok' }).click()
    await expect.poll(() => dialog.count()).toBe(0)
    expect(errors).toEqual([])
  })

  it('an existing project with a switch raises nothing; browsing from the dialog keeps the switch and quotes the path', async () => {
    const { page, host } = await openDetail({
      files: { 'config/config.json': CONFIG(''), 'C:\\Shows\\Main Show.toe': 'toe' },
      dialogAnswers: ['C:\\Shows\\Main Show.toe'],
    })
    const input = page.locator('#file_path')
    await input.fill('C:\\Shows\\Main Show.toe --window')
    await input.press('Enter')
    await expect.poll(async () => (await stored(host)).file_path).toBe('C:\\Shows\\Main Show.toe --window')
    await expect.poll(async () => (await host.callsTo('path_status')).length).toBeGreaterThan(0)
    expect(await page.getByTestId('missing-path').count()).toBe(0)

    await input.fill('C:\\Shows\\Old Show.toe --window')
    await input.press('Enter')
    await page.getByTestId('missing-path').waitFor()
    await page.getByRole('button', { name: 'browse' }).click()
    await expect.poll(async () => (await stored(host)).file_path).toBe('"C:\\Shows\\Main Show.toe" --window')
    const opened = (await host.callsTo('shell:dialog:open')).at(-1)!.args as Record<string, unknown>
    expect(opened).toMatchObject({ title: 'select a file to open with this executable', defaultPath: 'C:\\Shows' })
    await expect.poll(() => page.getByTestId('missing-path').count()).toBe(0)
  })

  it('only the newest check of a field counts', async () => {
    const { page } = await openDetail({
      files: { 'config/config.json': CONFIG(''), 'C:\\Apps\\wall.exe': 'MZ' },
      // The first check's probe never answers in time; the second says the file is there.
      answers: { path_status: [{ pending: true }, { value: 'file' }] },
    })
    const input = page.locator('#exe_path')
    await input.fill('C:\\Apps\\first.exe')
    await input.press('Enter')
    await input.fill('C:\\Apps\\wall.exe')
    await input.press('Enter')
    await page.waitForTimeout(300)
    expect(await page.getByTestId('missing-path').count()).toBe(0)
  })

  it('a long path shows its drive, an ellipsis and its tail until focused', async () => {
    const long = 'C:\\Users\\show\\projects\\installations\\2026\\winter garden\\build\\release\\wall.exe'
    const { page } = await openDetail({ viewport: { width: 780, height: 540 }, files: { 'config/config.json': CONFIG(''), [long]: 'MZ' } })
    await page.locator('#exe_path').fill(long)
    await page.locator('#exe_path').press('Enter')
    const overlay = page.getByTestId('path-overlay')
    await overlay.waitFor()
    const shown = await overlay.innerText()
    expect(shown.startsWith('C:\\…\\')).toBe(true)
    expect(shown.endsWith('\\release\\wall.exe')).toBe(true)
    expect(await page.locator('#exe_path').inputValue()).toBe(long)
    await page.locator('#exe_path').focus()
    await expect.poll(() => overlay.count()).toBe(0)
  })
})

it('the whole of a shortened path shows in the tooltip while the pointer is over it', async () => {
  const long = 'C:\\Users\\show\\projects\\installations\\2026\\winter garden\\build\\release\\wall.exe'
  const { page, errors } = await openDetail({ viewport: { width: 780, height: 540 }, files: { 'config/config.json': CONFIG(''), [long]: 'MZ' } })
  await page.locator('#exe_path').fill(long)
  await page.locator('#exe_path').press('Enter')
  await page.getByTestId('path-overlay').waitFor()
  await page.locator('#exe_path').hover()
  expect(await page.locator('#exe_path').getAttribute('data-overflowing')).toBe('')
  await expect.poll(() => page.getByRole('tooltip').innerText().catch(() => '')).toBe(long)
  expect(errors).toEqual([])
})

const focused = (page: Page) => page.evaluate(() => document.activeElement?.getAttribute('data-testid') ?? document.activeElement?.id)

describe('the launch-mode switch', () => {
  const looks = (['light', 'dark'] as const).flatMap((theme) => (['off', 'always', 'scheduled'] as const).map((mode) => ({ theme, mode })))

  it.each(looks)('marks $mode at least 3:1 against its neighbours in the $theme palette', async ({ theme, mode }) => {
    const { page } = await openDetail({
      reducedMotion: 'reduce',
      answers: { resolved_appearance: { value: theme } },
      files: { 'config/config.json': CONFIG('').replace('"launch_mode": "off"', `"launch_mode": "${mode}"`) },
    })
    const indicator = page.getByTestId('launch-mode-indicator')
    await expect.poll(() => page.getByTestId(`launch-mode-${mode}`).getAttribute('aria-checked')).toBe('true')
    const r = (await indicator.boundingBox())!
    const left = Math.floor(r.x)
    const right = Math.ceil(r.x + r.width)
    // Inside and just outside each side edge, a few heights down, away from the corners.
    const rows = [0.3, 0.5, 0.7].map((f) => r.y + r.height * f)
    const pairs = rows.flatMap((y) => [
      [{ x: left + 3, y }, { x: left - 1, y }],
      [{ x: right - 4, y }, { x: right, y }],
    ])
    const colours = await pixelsAt(page, pairs.flat())
    const ratios = pairs.map((_, i) => contrast(colours[2 * i], colours[2 * i + 1]))
    expect(Math.min(...ratios), JSON.stringify(colours)).toBeGreaterThanOrEqual(3)
  })

  it('is one Tab stop whose arrows move the choice', async () => {
    const { page, host, errors } = await openDetail()
    await page.getByTestId('when-to-run-toggle').focus()
    await page.keyboard.press('Tab')
    expect(await focused(page)).toBe('launch-mode-off')
    await page.keyboard.press('Tab')
    expect(await focused(page)).toBe('edit-schedule')
    await page.keyboard.press('Shift+Tab')
    expect(await focused(page)).toBe('launch-mode-off')

    for (const [key, mode] of [
      ['ArrowRight', 'always'],
      ['ArrowDown', 'scheduled'],
      ['ArrowRight', 'off'],
      ['ArrowLeft', 'scheduled'],
      ['ArrowUp', 'always'],
    ] as const) {
      await page.keyboard.press(key)
      expect(await focused(page), key).toBe(`launch-mode-${mode}`)
      await expect.poll(async () => (await stored(host)).launch_mode, { message: key }).toBe(mode)
      await expect.poll(() => page.getByTestId(`launch-mode-${mode}`).getAttribute('aria-checked')).toBe('true')
    }
    // The stop follows the choice.
    await page.getByTestId('when-to-run-toggle').focus()
    await page.keyboard.press('Tab')
    expect(await focused(page)).toBe('launch-mode-always')
    expect(errors).toEqual([])
  })
})

describe('the editor at the smallest window', () => {
  const smallest = { width: 780, height: 540 }

  it('keeps the label and the buttons level with the name field, and only the start time may wrap below it', async () => {
    // A live process shows its start time as well.
    const { page } = await openDetail({
      viewport: smallest,
      files: {
        'config/config.json': CONFIG(''),
        'tmp/app_states.json': JSON.stringify({ '4242': { id: 'p1', status: 'RUNNING', timestamp: Math.floor(Date.now() / 1000) - 120 } }),
      },
    })
    await page.getByTestId('detail-started').waitFor()
    const middle = async (selector: string) => {
      const b = (await page.locator(selector).first().boundingBox())!
      return { mid: b.y + b.height / 2, top: b.y, bottom: b.y + b.height }
    }
    const label = await middle('[data-testid="detail-header"] label[for="name"]')
    const field = await middle('#name')
    for (const selector of ['[aria-label="restart process"]', '[aria-label="kill process"]', '[data-testid="detail-status"]']) {
      expect(Math.abs((await middle(selector)).mid - field.mid), selector).toBeLessThanOrEqual(1)
    }
    expect(Math.abs(label.mid - field.mid)).toBeLessThanOrEqual(1)
    const started = await middle('[data-testid="detail-started"]')
    expect(started.top >= field.bottom || Math.abs(started.mid - field.mid) <= 1).toBe(true)
    // Nothing of the header reaches past the pane.
    const pane = (await page.getByTestId('detail-pane').boundingBox())!
    const reach = await page.getByTestId('detail-header').evaluate((el) => Math.max(...[...el.querySelectorAll('*')].map((c) => c.getBoundingClientRect().right)))
    expect(reach).toBeLessThanOrEqual(pane.x + pane.width)
  })

  it('ends a placeholder that does not fit with an ellipsis', async () => {
    const { page } = await openDetail({ viewport: smallest })
    const overflow = await page.locator('#file_path').evaluate((el: HTMLInputElement) => {
      const style = getComputedStyle(el)
      const placeholder = getComputedStyle(el, '::placeholder')
      const context = document.createElement('canvas').getContext('2d')!
      context.font = style.font
      const room = el.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight)
      return { wide: context.measureText(el.placeholder).width > room, ellipsis: placeholder.textOverflow || style.textOverflow }
    })
    expect(overflow.wide, 'the placeholder is wider than the field here').toBe(true)
    expect(overflow.ellipsis).toBe('ellipsis')
  })
})
