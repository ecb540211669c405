import type { Page } from 'playwright-core'
import { describe, expect, it } from 'vitest'
import { usePages } from './harness'

const pages = usePages('app')

const toasts = (page: Page) => page.locator('[data-toast]').allInnerTexts()
const rowNames = (page: Page) => page.getByTestId('process-row').allInnerTexts()
const record = (id: string, name: string, extra = '') =>
  `{"id": "${id}", "name": "${name}",${extra} "exe_path": "/opt/${id}", "launch_mode": "off"}`
// Written by hand, so the foreign keys' places are the file's own.
const CONFIG = `{"firebase": {"enabled": true, "site_id": "s1"}, "processes": [${record('a', 'A', ' "custom": [1, 2],')}, ${record('b', 'B')}, ${record('c', 'C')}], "zeta": {"kept": true}}`

async function config(host: { file(p: string): Promise<string | undefined> }) {
  const text = (await host.file('config/config.json')) ?? ''
  return { text, json: JSON.parse(text) as { processes: Record<string, unknown>[]; [key: string]: unknown } }
}

async function dragRow(page: Page, from: number, toY: (rows: { y: number; height: number }[]) => number) {
  const rows = await page.getByTestId('process-row').evaluateAll((els) =>
    els.map((e) => {
      const r = e.getBoundingClientRect()
      return { x: r.x + r.width / 2, y: r.y, height: r.height }
    }),
  )
  const start = rows[from]
  await page.mouse.move(start.x, start.y + start.height / 2)
  await page.mouse.down()
  await page.mouse.move(start.x, toY(rows), { steps: 5 })
}

describe('the process list edits config.json', () => {
  it('reorders, adds, duplicates and removes, keeping foreign keys and key order', async () => {
    const { page, host, errors } = await pages.open({ files: { 'config/config.json': CONFIG } })
    await expect.poll(() => rowNames(page)).toEqual(['A', 'B', 'C'])

    // A to just below B's centre: gap 2, the indicator above C, and A ends between B and C.
    await dragRow(page, 0, (rows) => rows[1].y + rows[1].height * 0.75)
    expect(await page.getByTestId('drop-indicator').count()).toBe(1)
    expect(await page.getByTestId('process-row').first().getAttribute('data-dragging')).toBe('')
    await page.mouse.up()
    await expect.poll(() => rowNames(page)).toEqual(['B', 'A', 'C'])
    let { text, json } = await config(host)
    expect(Object.keys(json)).toEqual(['firebase', 'processes', 'zeta'])
    expect(json.processes.map((p) => p.id)).toEqual(['b', 'a', 'c'])
    expect(Object.keys(json.processes[1])).toEqual(['id', 'name', 'custom', 'exe_path', 'launch_mode'])
    expect(text).toContain('\r\n')
    // The drag was no click: nothing got selected.
    expect(await page.locator('[data-testid="process-row"][aria-current]').count()).toBe(0)

    await page.getByTestId('add-process').click()
    await expect.poll(() => rowNames(page)).toEqual(['B', 'A', 'C', 'untitled process'])
    ;({ json } = await config(host))
    const added = json.processes[3]
    expect(Object.keys(added)).toEqual([
      'id', 'name', 'exe_path', 'file_path', 'cwd', 'priority', 'visibility', 'time_delay', 'time_to_init',
      'relaunch_attempts', 'launch_mode', 'autolaunch', 'schedules',
    ])
    expect(added.id).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/)
    expect(await page.locator('[data-testid="process-row"][aria-current]').innerText()).toBe('untitled process')

    await page.getByTestId('process-row').nth(1).click({ button: 'right' })
    await page.getByRole('menuitem', { name: 'duplicate' }).click()
    await expect.poll(() => rowNames(page)).toEqual(['B', 'A', 'C', 'untitled process', 'A (copy)'])
    ;({ json } = await config(host))
    expect(json.processes[4]).toMatchObject({ name: 'A (copy)', custom: [1, 2], launch_mode: 'off' })
    expect(await page.locator('[data-testid="process-row"][aria-current]').innerText()).toBe('A (copy)')

    // Removing the selected process empties the detail pane.
    await page.getByTestId('process-row').nth(4).click({ button: 'right' })
    await page.getByRole('menuitem', { name: 'delete' }).click()
    await page.getByTestId('confirm-dialog-confirm').click()
    await expect.poll(() => rowNames(page)).toEqual(['B', 'A', 'C', 'untitled process'])
    expect(await page.getByTestId('detail-empty').innerText()).toBe('select a process to view its details')
    ;({ text, json } = await config(host))
    expect(Object.keys(json)).toEqual(['firebase', 'processes', 'zeta'])
    expect(json.zeta).toEqual({ kept: true })
    expect(errors).toEqual([])
  })

  it('changes nothing for drops where the row already is, and shows no indicator there', async () => {
    const { page, host } = await pages.open({ files: { 'config/config.json': CONFIG } })
    await expect.poll(() => rowNames(page)).toEqual(['A', 'B', 'C'])
    // A to gap 1 (below its own centre), then the last row further down.
    await dragRow(page, 0, (rows) => rows[1].y + rows[1].height * 0.25)
    expect(await page.getByTestId('drop-indicator').count()).toBe(0)
    await page.mouse.up()
    await dragRow(page, 2, (rows) => rows[2].y + rows[2].height * 3)
    expect(await page.getByTestId('drop-indicator').count()).toBe(0)
    // Escape cancels a drag that would have moved a row.
    await page.mouse.up()
    await dragRow(page, 0, (rows) => rows[2].y + rows[2].height)
    expect(await page.getByTestId('drop-indicator').count()).toBe(1)
    await page.keyboard.press('Escape')
    expect(await page.getByTestId('drop-indicator').count()).toBe(0)
    await page.mouse.up()
    await page.waitForTimeout(100)
    expect(await host.callsTo('write_zorvane_json')).toEqual([])
    expect(await rowNames(page)).toEqual(['A', 'B', 'C'])
  })

  it('shows the empty box with the platform hint, and not in the rail', async () => {
    const { page } = await pages.open({ platform: 'windows', files: { 'config/config.json': '{"processes": []}' } })
    const empty = page.getByTestId('process-list-empty')
    await empty.waitFor()
    expect(await empty.innerText()).toContain('drag an app, a script, a touchdesigner project or a unity build folder anywhere in this window to add it')
    await page.getByTestId('collapse-sidebar').click()
    expect(await page.getByTestId('process-list').getAttribute('data-collapsed')).toBe('')
    expect(await empty.count()).toBe(0)
  })
})

const STATES_TEXT = (entries: string) => `{${entries}}`

describe('a long process list', () => {
  const many = `{"processes": [${Array.from({ length: 200 }, (_, i) => record(`p${i}`, `process ${i}`)).join(', ')}]}`
  const drawn = (page: Page) => page.getByTestId('process-row').count()

  // The rows not drawn are stood in for by padding worked out from one fixed
  // pitch; the list must be as tall as every row drawn would make it.
  it('pads the rows not drawn by the height the drawn rows really take, in the list and in the rail', async () => {
    const { page, errors } = await pages.open({ files: { 'config/config.json': many } })
    await page.getByTestId('process-row').first().waitFor()
    const measure = () =>
      page.getByTestId('process-row').evaluateAll((els) => {
        const [a, b] = els.map((e) => e.getBoundingClientRect())
        const list = els[0].closest('ul')?.getBoundingClientRect()
        return { pitch: b.top - a.top, row: a.height, list: list?.height ?? 0 }
      })
    for (const where of ['list', 'rail']) {
      if (where === 'rail') {
        await page.getByTestId('collapse-sidebar').click()
        expect(await page.getByTestId('process-list').getAttribute('data-collapsed')).toBe('')
      }
      const { pitch, row, list } = await measure()
      expect(pitch, where).toBeGreaterThan(row)
      expect(Math.abs(list - (199 * pitch + row)), where).toBeLessThanOrEqual(1)
    }
    expect(errors).toEqual([])
  })

  it('draws only the rows in view, and reaches the last row by scrolling, by Tab and by dragging', async () => {
    const { page, host, errors } = await pages.open({ files: { 'config/config.json': many } })
    await page.getByTestId('process-row').first().waitFor()
    expect(await drawn(page)).toBeLessThan(60)
    expect(await rowNames(page).then((n) => n[0])).toBe('process 0')

    // Scrolled to the end, the last rows are drawn where they belong and the first are not.
    await page.getByTestId('process-row').first().hover()
    await page.mouse.wheel(0, 200 * 34)
    await expect.poll(async () => (await rowNames(page)).at(-1)).toBe('process 199')
    expect(await drawn(page)).toBeLessThan(60)
    expect(await page.getByText('process 0', { exact: true }).count()).toBe(0)
    const last = await page.locator('[data-process-id="p199"]').boundingBox()
    const room = await page.getByTestId('process-list-drop-room').boundingBox()
    expect(last && room && Math.abs(last.y + last.height - room.y)).toBeLessThanOrEqual(1)

    // Back at the top, Tab walks the rows one by one past those that were in view.
    await page.mouse.wheel(0, -200 * 34)
    await expect.poll(async () => (await rowNames(page))[0]).toBe('process 0')
    await page.locator('[data-process-id="p0"]').focus()
    for (let i = 0; i < 40; i++) await page.keyboard.press('Tab')
    await expect.poll(() => page.evaluate(() => document.activeElement?.getAttribute('data-process-id'))).toBe('p40')

    // A row dragged from the top to past the rows in view lands there.
    await page.mouse.wheel(0, -200 * 34)
    await expect.poll(async () => (await rowNames(page))[0]).toBe('process 0')
    await dragRow(page, 0, (rows) => rows[rows.length - 1].y + 600)
    await page.mouse.up()
    await expect.poll(async () => (await config(host)).json.processes.findIndex((p) => p.id === 'p0')).toBeGreaterThan(10)
    expect(errors).toEqual([])
  })
})

describe.each(['windows', 'linux'] as const)('restart and kill on %s', (platform) => {
  const runBat = platform === 'windows' ? 'C:\\\\shows\\\\run.bat' : '/srv/shows/run.sh'
  it('restarts a script through the executable the host can prove', async () => {
    const { page, host, errors } = await pages.open({
      platform,
      files: {
        'config/config.json': `{"processes": [{"id": "r", "name": "run", "exe_path": "${runBat}", "launch_mode": "always"}]}`,
        'tmp/app_states.json': STATES_TEXT('"4242": {"id": "r", "status": "RUNNING", "timestamp": 10, "create_time": 5.25, "exe": "x"}'),
      },
      answers: { terminate_pid: { value: { method: 'wm_close', waitedMs: 30, windowsClosed: 1, imagePath: null } } },
    })
    await page.getByTestId('process-row').click({ button: 'right' })
    await page.getByRole('menuitem', { name: 'restart process' }).click()
    const dialog = page.getByTestId('confirm-dialog')
    expect(await dialog.innerText()).toContain('restart run? this will briefly stop the process before the service relaunches it.')
    await page.getByTestId('confirm-dialog-confirm').click()
    await expect.poll(() => toasts(page)).toEqual(['run was stopped\npid 4242 — the service relaunches it within a few seconds'])
    const calls = (await host.callsTo('terminate_pid')).map((c) => c.args)
    const expected = platform === 'windows' ? 'cmd.exe' : '/srv/shows/run.sh'
    expect(calls).toEqual([{ pid: 4242, expectedExe: expected, recorded: { createTime: 5.25, exe: 'x' }, gracefulTimeoutMs: null }])
    const states = JSON.parse((await host.file('tmp/app_states.json'))!)
    expect(states['4242']).toEqual({ id: 'r', status: 'RESTARTING', timestamp: 10, create_time: 5.25, exe: 'x' })
    expect(await page.getByTestId('process-row').getAttribute('data-status')).toBe('RESTARTING')
    expect(errors).toEqual([])
  })
})

describe('restart and kill', () => {
  const show = '{"processes": [{"id": "s", "name": "show", "exe_path": "/opt/show/show", "launch_mode": "off"}]}'
  const stale = 'pid 40 is no longer the process the service recorded — refusing to terminate'

  it('walks past a reused pid to an older instance with a recorded identity', async () => {
    const { page, host } = await pages.open({
      files: {
        'config/config.json': show,
        'tmp/app_states.json': STATES_TEXT(
          '"40": {"id": "s", "status": "RUNNING", "timestamp": 200, "create_time": 9.5, "exe": "/opt/show/show"},' +
            '"12": {"id": "s", "status": "RUNNING", "timestamp": 100, "create_time": 1.5, "exe": "/opt/show/show"}',
        ),
      },
      answers: {
        terminate_pid: [{ error: stale }, { error: stale }, { value: { method: 'terminated', waitedMs: 5000, windowsClosed: 0, imagePath: null } }],
      },
    })
    await page.getByTestId('process-row').click({ button: 'right' })
    await page.getByRole('menuitem', { name: 'kill process' }).click()
    expect(await page.getByTestId('confirm-dialog').innerText()).toContain(
      'kill show? it will be terminated and stays stopped until you set its launch mode to always on or scheduled.',
    )
    await page.getByTestId('confirm-dialog-confirm').click()
    await expect.poll(() => toasts(page)).toEqual([
      'show was killed\npid 12 — it stays stopped until you set its launch mode to always on or scheduled',
    ])
    expect((await host.callsTo('terminate_pid')).map((c) => { const a = c.args as { pid: number; expectedExe: string }; return [a.pid, a.expectedExe] })).toEqual([
      [40, '/opt/show/show'],
      [40, 'show'],
      [12, '/opt/show/show'],
    ])
    const states = JSON.parse((await host.file('tmp/app_states.json'))!)
    expect([states['40'].status, states['12'].status]).toEqual(['RUNNING', 'KILLED'])
  })

  it('reports the stale identity when the older instance has none', async () => {
    const { page, host } = await pages.open({
      files: {
        'config/config.json': show,
        'tmp/app_states.json': STATES_TEXT(
          '"40": {"id": "s", "status": "RUNNING", "timestamp": 200, "create_time": 9.5, "exe": "/opt/show/show"},' +
            '"12": {"id": "s", "status": "RUNNING", "timestamp": 100}',
        ),
      },
      answers: { terminate_pid: { error: stale } },
    })
    await page.getByTestId('process-row').click({ button: 'right' })
    await page.getByRole('menuitem', { name: 'kill process' }).click()
    await page.getByTestId('confirm-dialog-confirm').click()
    await expect.poll(() => toasts(page)).toEqual([`could not kill show\n${stale}`])
    expect((await host.callsTo('terminate_pid')).every((c) => (c.args as { pid: number }).pid === 40)).toBe(true)
  })

  it('warns when no instance is running and puts the entry back as it was read', async () => {
    const entry = '{"status": "RUNNING", "id": "s", "timestamp": 10, "note": "from the service"}'
    const { page, host } = await pages.open({
      files: { 'config/config.json': show, 'tmp/app_states.json': STATES_TEXT(`"7": ${entry}`) },
      answers: { terminate_pid: { value: { method: 'not_found', waitedMs: 0, windowsClosed: 0, imagePath: null } } },
    })
    await page.getByTestId('process-row').click({ button: 'right' })
    await page.getByRole('menuitem', { name: 'restart process' }).click()
    await page.getByTestId('confirm-dialog-confirm').click()
    await expect.poll(() => toasts(page)).toEqual(['no running instance of show was found'])
    const writes = (await host.callsTo('write_zorvane_json')).map((c) => (c.args as { json: Record<string, { status: string }> }).json['7'].status)
    expect(writes).toEqual(['RESTARTING', 'RUNNING'])
    const states = JSON.parse((await host.file('tmp/app_states.json'))!)
    expect(states['7']).toEqual(JSON.parse(entry))
    expect(Object.keys(states['7'])).toEqual(['status', 'id', 'timestamp', 'note'])
  })

  it('refuses a process without a path, and offers nothing for a stopped one', async () => {
    const { page, host } = await pages.open({
      files: {
        'config/config.json': '{"processes": [{"id": "c", "name": "cam", "exe_path": ""}, {"id": "d", "name": "dead", "exe_path": "/x"}]}',
        'tmp/app_states.json': STATES_TEXT('"3": {"id": "c", "status": "RUNNING"}, "4": {"id": "d", "status": "STOPPED"}'),
      },
    })
    await page.getByTestId('process-row').nth(1).click({ button: 'right' })
    expect(await page.getByRole('menuitem', { name: 'restart process' }).getAttribute('data-disabled')).toBe('')
    expect(await page.getByRole('menuitem', { name: 'kill process' }).getAttribute('data-disabled')).toBe('')
    await page.keyboard.press('Escape')
    await page.getByTestId('process-row').first().click({ button: 'right' })
    await page.getByRole('menuitem', { name: 'restart process' }).click()
    await page.getByTestId('confirm-dialog-confirm').click()
    await expect.poll(() => toasts(page)).toEqual([
      'could not restart cam\ncam has no program path, so there is no way to identify its process',
    ])
    expect(await host.callsTo('terminate_pid')).toEqual([])
  })
})
