import type { Page } from 'playwright-core'
import { describe, expect, it } from 'vitest'
import { usePages } from './harness'

const pages = usePages('app')

const toasts = (page: Page) => page.locator('[data-toast]').allInnerTexts()
const TD = 'C:\\Program Files\\Derivative'

describe('files dropped onto the window', () => {
  it('a TouchDesigner project becomes a process with its launch mode off', async () => {
    const { page, host, errors } = await pages.open({
      platform: 'windows',
      files: {
        'config/config.json': '{"processes": []}',
        'C:\\Shows\\Main Show.toe': 'toe',
        [`${TD}\\TouchDesigner.2022.35320\\bin\\TouchDesigner.exe`]: 'MZ',
        [`${TD}\\TouchDesigner.2023.11760\\bin\\TouchDesigner.exe`]: 'MZ',
      },
      folders: ['C:\\Shows', TD, `${TD}\\TouchDesigner.2022.35320`, `${TD}\\TouchDesigner.2023.11760`],
    })
    await page.getByTestId('add-process').waitFor()
    await host.emit('shell://drag-enter', { paths: ['C:\\Shows\\Main Show.toe'], position: { x: 10, y: 10 } })
    await page.getByTestId('drop-overlay').waitFor()
    await host.emit('shell://drag-drop', { paths: ['C:\\Shows\\Main Show.toe'], position: { x: 10, y: 10 } })
    const dialog = page.getByTestId('drop-confirm')
    await dialog.waitFor()
    expect(await page.getByTestId('drop-overlay').count()).toBe(0)
    expect(await dialog.getByRole('paragraph').first().innerText()).toBe('zorvane read this as a touchdesigner project.')
    expect(await page.locator('#drop-name').inputValue()).toBe('main show')
    expect(await page.evaluate(() => document.activeElement?.id)).toBe('drop-name')
    await page.locator('#drop-name').press('Enter')
    await expect.poll(() => dialog.count()).toBe(0)
    const config = JSON.parse((await host.file('config/config.json')) ?? '{}')
    expect(config.processes).toHaveLength(1)
    const added = config.processes[0]
    expect(Object.keys(added)).toEqual([
      'id', 'name', 'exe_path', 'file_path', 'cwd', 'priority', 'visibility', 'time_delay', 'time_to_init',
      'relaunch_attempts', 'launch_mode', 'autolaunch', 'schedules',
    ])
    expect(added).toMatchObject({
      name: 'main show',
      exe_path: `${TD}\\TouchDesigner.2023.11760\\bin\\TouchDesigner.exe`,
      file_path: 'C:\\Shows\\Main Show.toe',
      cwd: 'C:\\Shows',
      launch_mode: 'off',
      autolaunch: false,
      schedules: null,
    })
    await expect.poll(() => toasts(page)).toEqual(['main show was added\nits launch mode is off — nothing will start it until you change that'])
    expect(await page.locator('[data-testid="process-row"][aria-current]').innerText()).toBe('main show')
    expect(errors).toEqual([])
  })

  it('a Unity folder prefers the build named like the folder; the same name again is blocked', async () => {
    const { page, host } = await pages.open({
      platform: 'windows',
      files: {
        'config/config.json': '{"processes": [{"id": "x", "name": "Game"}]}',
        'C:\\Game\\Other.exe': 'MZ',
        'C:\\Game\\Game.exe': 'MZ',
      },
      folders: ['C:\\Game\\Game_Data', 'C:\\Game\\Other_Data'],
    })
    await page.getByTestId('process-row').first().waitFor()
    await host.drop(['C:\\Game'])
    await page.getByTestId('drop-confirm').waitFor()
    expect(await page.getByTestId('drop-confirm').innerText()).toContain('C:\\Game\\Game.exe')
    expect(await page.getByRole('alert').innerText()).toBe('a process named game already exists on this machine')
    expect(await page.getByRole('button', { name: 'add process' }).isDisabled()).toBe(true)
    await page.locator('#drop-name').press('Enter')
    expect(await page.getByTestId('drop-confirm').count()).toBe(1)
    await page.locator('#drop-name').fill('game 2')
    await page.getByRole('button', { name: 'add process' }).click()
    await expect.poll(async () => JSON.parse((await host.file('config/config.json')) ?? '{}').processes.length).toBe(2)
  })

  it('counts the files waiting, skips one at a time, and refuses what it cannot launch', async () => {
    const { page, host } = await pages.open({
      platform: 'windows',
      files: {
        'config/config.json': '{"processes": []}',
        'C:\\a\\one.bat': 'x',
        'C:\\a\\two.exe': 'MZ',
        'C:\\a\\three.cmd': 'x',
        'C:\\a\\notes.txt': 'x',
      },
    })
    await page.getByTestId('add-process').waitFor()
    await host.drop(['C:\\a\\one.bat', 'C:\\a\\two.exe', 'C:\\a\\notes.txt', 'C:\\a\\three.cmd', 'c:/A/ONE.bat'])
    const remaining = page.getByTestId('drop-remaining')
    await expect.poll(() => remaining.innerText().catch(() => '')).toBe(' 2 more files are waiting.')
    await expect.poll(() => toasts(page)).toEqual(['notes.txt was not added\nzorvane does not know how to launch a .txt file'])
    await page.getByRole('button', { name: 'skip' }).click()
    await expect.poll(() => remaining.innerText()).toBe(' 1 more file is waiting.')
    expect(await page.locator('#drop-name').inputValue()).toBe('two')
    await page.keyboard.press('Escape')
    await expect.poll(() => remaining.count()).toBe(0)
    expect(await page.locator('#drop-name').inputValue()).toBe('three')
    await page.getByRole('button', { name: 'skip' }).click()
    await expect.poll(() => page.getByTestId('drop-confirm').count()).toBe(0)
    expect(JSON.parse((await host.file('config/config.json')) ?? '{}').processes).toEqual([])
  })

  it('a script without its interpreter asks for the program, checked when the field is left', async () => {
    const { page, host, errors } = await pages.open({
      platform: 'windows',
      files: { 'config/config.json': '{"processes": []}', 'C:\\s\\tool.py': 'x' },
      folders: ['C:\\Tools'],
      dialogAnswers: ['C:\\Tools\\python.exe'],
    })
    await page.getByTestId('add-process').waitFor()
    await host.drop(['C:\\s\\tool.py'])
    await page.getByTestId('drop-confirm').waitFor()
    expect(await page.getByRole('alert').innerText()).toBe('no program was found to run this — point this at the executable')
    await page.locator('#drop-exe').fill('C:\\Tools')
    await page.locator('#drop-name').focus()
    const missing = page.getByTestId('missing-path')
    await missing.waitFor()
    expect(await missing.getByRole('heading').innerText()).toBe('this is a folder, not a file')
    await missing.getByRole('button', { name: 'browse' }).click()
    await expect.poll(() => page.locator('#drop-exe').inputValue()).toBe('C:\\Tools\\python.exe')
    const opened = (await host.callsTo('shell:dialog:open')).at(-1)!.args as Record<string, unknown>
    expect(opened).toMatchObject({ title: 'select an executable or script', defaultPath: 'C:\\Tools' })
    expect(await page.getByRole('button', { name: 'add process' }).isDisabled()).toBe(false)
    expect(errors).toEqual([])
  })
})
