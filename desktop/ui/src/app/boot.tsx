import { StrictMode } from 'react'
import { createRoot, type Root } from 'react-dom/client'
import { hostBridge, type HostBridge } from '../host/bridge'
import type { Appearance } from '../host/types'
import { createPageStores, type PageStores } from '../stores/pageStores'
import { AppShell, createFileDropWatch, type ShellSlots } from './AppShell'
import { ThemeRoot } from './ThemeRoot'

export interface Booted {
  root: Root
  stores: PageStores
  appearance: Appearance
}

/**
 * The appearance to start in: the host's answer; without one, the appearance
 * the host served the document in, else dark.
 */
export async function bootAppearance(bridge: HostBridge, doc: Document = document): Promise<Appearance> {
  try {
    const answer = await bridge.resolvedAppearance()
    return answer === 'light' ? 'light' : 'dark'
  } catch {
    return doc.documentElement.classList.contains('light') ? 'light' : 'dark'
  }
}

/**
 * Draws nothing until the host has resolved the appearance, so the first
 * frame is never in the wrong palette. The stores are made here, once,
 * outside React's render: a double render must never make a second service
 * store that could start the service on its own.
 */
export async function boot(element: HTMLElement, bridge: HostBridge = hostBridge(), slots?: ShellSlots): Promise<Booted> {
  const appearance = await bootAppearance(bridge)
  const stores = createPageStores(bridge)
  const drops = createFileDropWatch(stores)
  const root = createRoot(element)
  root.render(
    <StrictMode>
      <ThemeRoot bridge={bridge} initial={appearance}>
        <AppShell stores={stores} drops={drops} slots={slots} />
      </ThemeRoot>
    </StrictMode>,
  )
  return { root, stores, appearance }
}
