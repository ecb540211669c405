import { StrictMode } from 'react'
import { flushSync } from 'react-dom'
import { createRoot, type Root } from 'react-dom/client'
import { hostBridge, type HostBridge } from '../host/bridge'
import type { Appearance } from '../host/types'
import { createPageStores, type PageStores } from '../stores/pageStores'
import { AppShell, createFileDropWatch, type ShellSlots } from './AppShell'
import { startInAppearance, ThemeRoot } from './ThemeRoot'
import { loadTextFace } from './textFace'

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
 * frame is never in the wrong palette, and until the text face has loaded.
 * The appearance question goes out first; the stores' first reads go out
 * with it instead of after its answer, so the first render finds the data
 * there, and the face is loading already (`face`, begun as the script
 * starts). The stores are made here, once, outside
 * React's render: a double render must never make a second service store
 * that could start the service on its own.
 */
export async function boot(
  element: HTMLElement,
  bridge: HostBridge = hostBridge(),
  slots?: ShellSlots,
  face: Promise<void> = loadTextFace(typeof document === 'undefined' ? undefined : document.fonts),
): Promise<Booted> {
  const asked = bootAppearance(bridge)
  const stores = createPageStores(bridge)
  const drops = createFileDropWatch(stores)
  const appearance = await asked
  await face
  startInAppearance(appearance, element.ownerDocument)
  const root = createRoot(element)
  // Drawn at once, not in a task of its own that would wait behind the
  // answers and events queued meanwhile.
  flushSync(() =>
    root.render(
      <StrictMode>
        <ThemeRoot bridge={bridge} initial={appearance}>
          <AppShell stores={stores} drops={drops} slots={slots} />
        </ThemeRoot>
      </StrictMode>,
    ),
  )
  return { root, stores, appearance }
}
