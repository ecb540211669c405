import type { Page } from 'playwright-core'
import { describe, expect, it } from 'vitest'
import { usePages } from './harness'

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
