import type { Page } from 'playwright-core'
import { describe, expect, it } from 'vitest'
import { usePages } from './harness'

const pages = usePages('app')
const toasts = (page: Page) => page.locator('[data-toast]').allInnerTexts()
const preview = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg=='

async function openReport(page: Page) {
  await page.getByTestId('app-menu-trigger').click()
  await page.getByTestId('menu-report-issue').click()
  await page.getByTestId('report-issue-dialog').waitFor()
}

/** A paste into the description of an image, with or without a line of text beside it. */
function paste(page: Page, withText: boolean) {
  return page.getByTestId('report-description').evaluate((box, withText) => {
    const data = new DataTransfer()
    if (withText) data.items.add('some words', 'text/plain')
    data.items.add(new File([new Uint8Array([137, 80, 78, 71])], 'x.png', { type: 'image/png' }))
    box.dispatchEvent(new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true }))
  }, withText)
}

describe('the issue report', () => {
  it('stages a pasted image but not one pasted with text', async () => {
    const { page, host, errors } = await pages.open({
      answers: { stage_issue_screenshot: { value: { id: 'p1', size: 2_048, kind: 'png', preview } } },
    })
    await openReport(page)
    await paste(page, true)
    await page.waitForTimeout(200)
    expect(await host.callsTo('stage_issue_screenshot')).toEqual([])
    await paste(page, false)
    await page.getByTestId('report-screenshot').waitFor()
    const calls = await host.callsTo('stage_issue_screenshot')
    expect(calls).toHaveLength(1)
    expect(await page.getByRole('img', { name: 'screenshot 1' }).count()).toBe(1)
    await page.getByRole('button', { name: 'remove screenshot' }).click()
    await expect.poll(async () => (await host.callsTo('discard_issue_screenshots')).map((c) => c.args)).toEqual([{ ids: ['p1'] }])
    expect(await page.getByTestId('report-attachment-limit').innerText()).toBe('up to 100 MB, or paste an image')
    expect(errors).toEqual([])
  })

  it('sends the report and names what did not go with it for issue #42', async () => {
    const { page, host, errors } = await pages.open({
      dialogAnswers: [['/home/tester/a.png', '/home/tester/b.png', '/home/tester/run.mp4']],
      answers: {
        stage_issue_screenshot: [
          { value: { id: 's1', size: 10_000, kind: 'png', preview } },
          { value: { id: 's2', size: 10_000, kind: 'png', preview } },
        ],
        stage_issue_video: { value: { id: 'v1', size: 3_000_000, kind: 'mp4', name: 'run.mp4' } },
        agent_cli_start: { value: 'run-1' },
      },
    })
    await openReport(page)
    await page.getByTestId('report-add-attachment').click()
    await expect.poll(() => page.getByTestId('report-attachment-limit').innerText()).toBe('2.9 of 100 MB used')
    expect(await page.getByTestId('report-video').innerText()).toBe('2.9 MB')
    await page.getByTestId('report-category').click()
    await page.getByRole('option', { name: "wouldn't it be nice if..." }).click()
    await page.getByTestId('report-description').fill('  the list jumps  ')
    await page.getByTestId('report-attach-logs').click()
    await page.getByTestId('report-submit').click()
    await expect.poll(async () => (await host.callsTo('agent_cli_start')).length).toBe(1)
    const [start] = await host.callsTo('agent_cli_start')
    expect(start.args).toEqual({
      mode: 'report-issue',
      payload: { category: 'feature_request', description: 'the list jumps', attachLogs: true, screenshots: ['s1', 's2'], videos: ['v1'] },
      server: null,
    })
    const line = (value: unknown) =>
      host.emit('zorvane://agent-cli', { run: 'run-1', stream: 'stdout', line: JSON.stringify(value), code: null })
    await line({ event: 'status', value: 'uploading 3 attachments' })
    await expect.poll(() => page.getByTestId('report-status').innerText()).toBe('uploading 3 attachments')
    expect(await page.getByTestId('report-submit').innerText()).toBe('sending…')
    await line({ event: 'done', value: { issueNumber: 42, logsAttached: true, screenshotsAttached: 2, videosAttached: 0 } })
    await host.emit('zorvane://agent-cli', { run: 'run-1', stream: 'exit', line: null, code: 0 })
    await expect.poll(() => toasts(page)).toEqual([
      'your issue was sent as #42, but the video could not be attached\ntry again, or send it another way.',
    ])
    await expect.poll(() => page.getByTestId('report-issue-dialog').count()).toBe(0)
    // What was sent stays staged for the helper; nothing is discarded.
    expect(await host.callsTo('discard_issue_screenshots')).toEqual([])
    expect(errors).toEqual([])
  })
})
