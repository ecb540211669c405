import { describe, expect, it } from 'vitest'
import type { HostBridge } from '../host/bridge'
import { bootAppearance } from './boot'

function bridgeAnswering(answer: () => Promise<string>): HostBridge {
  return { resolvedAppearance: answer } as unknown as HostBridge
}

function documentServedAs(classes: string): Document {
  const doc = document.implementation.createHTMLDocument('t')
  doc.documentElement.className = classes
  return doc
}

describe('bootAppearance', () => {
  it.each([
    { host: 'light', served: 'dark scroll-smooth', want: 'light' },
    { host: 'dark', served: 'light scroll-smooth', want: 'dark' },
    { host: 'sepia', served: 'light scroll-smooth', want: 'dark' },
    // Without the host's answer the page stays in the appearance it was served in.
    { host: null, served: 'light scroll-smooth', want: 'light' },
    { host: null, served: 'dark scroll-smooth', want: 'dark' },
    { host: null, served: 'scroll-smooth', want: 'dark' },
  ])('host $host, document served as "$served": $want', async ({ host, served, want }) => {
    const bridge = bridgeAnswering(() => (host === null ? Promise.reject('the settings portal is not there') : Promise.resolve(host)))
    expect(await bootAppearance(bridge, documentServedAs(served))).toBe(want)
  })
})
