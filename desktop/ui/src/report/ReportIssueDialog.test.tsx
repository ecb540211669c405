import { act, render, screen, waitFor } from '@testing-library/react'
import userEvent from '@testing-library/user-event'
import { useState } from 'react'
import { describe, expect, it } from 'vitest'
import { MemoryHost } from '../host/memoryHost'
import { ReportIssueDialog } from './ReportIssueDialog'

function mount(host: MemoryHost) {
  let setOpen: (open: boolean) => void = () => {}
  function Harness() {
    const [open, set] = useState(true)
    setOpen = set
    return <ReportIssueDialog open={open} bridge={host.bridge()} onClose={() => set(false)} />
  }
  render(<Harness />)
  return { reopen: () => act(() => setOpen(true)) }
}

const shot = (n: number) => ({ id: `s${n}`, size: 1_000, kind: 'png', preview: 'data:image/png;base64,AA==' })
const discarded = (host: MemoryHost) => host.callsOf('discard_issue_screenshots').map((c) => c.args.ids)

describe('ReportIssueDialog', () => {
  it('stages the first ten of twelve screenshots with one notice, and discards them all on close', async () => {
    const host = new MemoryHost()
    const paths = Array.from({ length: 12 }, (_, i) => `/home/me/shot${i}.png`)
    let n = 0
    host.handle('shell:dialog:open', () => paths)
    host.handle('stage_issue_screenshot', () => shot(n++))
    mount(host)
    await userEvent.click(await screen.findByTestId('report-add-attachment'))
    await waitFor(() => expect(screen.getAllByTestId('report-screenshot')).toHaveLength(10))
    expect(screen.getByTestId('report-attachment-notice')).toHaveTextContent(/^up to 10 screenshots per issue$/)
    expect(host.callsOf('stage_issue_screenshot')).toHaveLength(10)
    expect(screen.getByTestId('report-attachment-limit')).toHaveTextContent('0.1 of 100 MB used')
    await userEvent.click(screen.getByTestId('report-cancel'))
    expect(discarded(host)).toEqual([Array.from({ length: 10 }, (_, i) => `s${i}`)])
  })

  it('discards a video whose copy ends after the dialog closed, and keeps it out of the next opening', async () => {
    const host = new MemoryHost()
    let finish: (v: unknown) => void = () => {}
    host.handle('shell:dialog:open', () => ['C:\\clips\\run.mp4'])
    host.handle('stage_issue_video', () => new Promise((resolve) => (finish = resolve)))
    const { reopen } = mount(host)
    await userEvent.click(await screen.findByTestId('report-add-attachment'))
    await screen.findByTestId('report-attachment-spinner')
    expect(host.callsOf('stage_issue_video')[0].args).toEqual({ path: 'C:\\clips\\run.mp4', room: 104_857_600 })
    await userEvent.keyboard('{Escape}')
    await waitFor(() => expect(screen.queryByTestId('report-issue-dialog')).toBeNull())
    reopen()
    await screen.findByTestId('report-issue-dialog')
    await act(async () => finish({ id: 'v1', size: 5_000, kind: 'mp4', name: 'run.mp4' }))
    await waitFor(() => expect(discarded(host)).toEqual([['v1']]))
    expect(screen.queryByTestId('report-video')).toBeNull()
  })

  it('refuses an attachment beyond the room with its name, keeps only 1,000 characters and sends the payload', async () => {
    const host = new MemoryHost()
    host.handle('shell:dialog:open', () => ['/big.webm', '/clip.webm'])
    let n = 0
    host.handle('stage_issue_video', ({ room }) =>
      n++ === 0 ? { id: 'v0', size: Number(room) - 500_000, kind: 'webm', name: 'big.webm' } : { id: 'v1', size: 1_048_576, kind: 'webm', name: 'clip.webm' },
    )
    host.handle('agent_cli_start', () => 'run-1')
    mount(host)
    await userEvent.click(await screen.findByTestId('report-add-attachment'))
    await waitFor(() => expect(screen.getByTestId('report-attachment-notice')).toHaveTextContent('clip.webm: attachments must total 100 MB or less'))
    expect(screen.getAllByTestId('report-video')).toHaveLength(1)
    expect(discarded(host)).toEqual([['v1']])
    const box = screen.getByTestId('report-description') as HTMLTextAreaElement
    expect(screen.getByTestId('report-submit')).toBeDisabled()
    await userEvent.type(box, '   ')
    expect(screen.getByTestId('report-submit')).toBeDisabled()
    await userEvent.clear(box)
    await userEvent.click(box)
    await userEvent.paste('x'.repeat(1_200))
    expect(box.value).toHaveLength(1_000)
    expect(screen.getByTestId('report-remaining')).toHaveTextContent('0 characters left')
    await userEvent.click(screen.getByTestId('report-submit'))
    await waitFor(() => expect(host.callsOf('agent_cli_start')).toHaveLength(1))
    expect(host.callsOf('agent_cli_start')[0].argsJson).toBe(
      `{"mode":"report-issue","payload":{"category":"bug","description":"${'x'.repeat(1_000)}","attachLogs":false,"screenshots":[],"videos":["v0"]},"server":null}`,
    )
    act(() => {
      host.emit('zorvane://agent-cli', { run: 'run-1', stream: 'stdout', line: '{"event":"error","value":"the server said no"}', code: null })
      host.emit('zorvane://agent-cli', { run: 'run-1', stream: 'exit', line: null, code: 1 })
    })
    await waitFor(() => expect(screen.getByTestId('report-error')).toHaveTextContent('could not send the reportthe server said no'))
    expect(screen.getAllByTestId('report-video')).toHaveLength(1)
  })
})
