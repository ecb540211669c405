import { describe, expect, it, vi } from 'vitest'
import type { HostBridge } from '../host/bridge'
import { pasteCandidates } from './pastedImages'

interface Item {
  kind: 'string' | 'file'
  type: string
  bytes?: number[]
}

/** A paste's data as the web view hands it over. */
function pasted(items: Item[]): DataTransfer {
  return {
    types: items.map((i) => (i.kind === 'file' ? 'Files' : i.type)),
    items: items.map((i) => ({
      kind: i.kind,
      type: i.type,
      getAsFile: () => (i.bytes ? { arrayBuffer: async () => new Uint8Array(i.bytes as number[]).buffer } : null),
    })),
  } as unknown as DataTransfer
}

function host() {
  const staged = { id: 'a.png', size: 3, kind: 'png', preview: 'data:image/png;base64,AAAA' }
  return {
    invoke: vi.fn(async () => staged),
    stageIssueScreenshot: vi.fn(async () => staged),
  }
}

describe('pasteCandidates', () => {
  it.each([
    { what: 'text that also carries an image', items: [{ kind: 'string', type: 'text/plain' }, { kind: 'file', type: 'image/png', bytes: [1] }] },
    { what: 'only markup', items: [{ kind: 'string', type: 'text/html' }] },
    { what: 'an image item that yields no file', items: [{ kind: 'file', type: 'image/png' }] },
  ] as { what: string; items: Item[] }[])('leaves $what alone', ({ items }) => {
    const bridge = host()
    expect(pasteCandidates(pasted(items), bridge as unknown as HostBridge)).toBeNull()
  })

  it('stages an image item from its bytes', async () => {
    const bridge = host()
    const found = pasteCandidates(pasted([{ kind: 'file', type: 'image/png', bytes: [137, 80, 78] }]), bridge as unknown as HostBridge)
    expect(found?.map((c) => [c.label, c.video])).toEqual([['pasted image', false]])
    await found?.[0].stage(100)
    expect(bridge.stageIssueScreenshot).toHaveBeenCalledWith(new Uint8Array([137, 80, 78]))
    expect(bridge.invoke).not.toHaveBeenCalled()
  })

  it.each([
    { what: 'a paste with nothing the page can read', data: pasted([]) },
    { what: 'a paste with no data at all', data: null },
  ])('asks the host for the clipboard image on $what', async ({ data }) => {
    const bridge = host()
    const found = pasteCandidates(data, bridge as unknown as HostBridge)
    expect(found?.map((c) => [c.label, c.video])).toEqual([['pasted image', false]])
    expect(await found?.[0].stage(100)).toMatchObject({ id: 'a.png' })
    expect(bridge.invoke).toHaveBeenCalledWith('stage_clipboard_image')
  })
})
