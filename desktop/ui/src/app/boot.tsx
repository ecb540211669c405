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

/** The face the page's text is set in (its first entry in the theme's font stack). */
export const TEXT_FACE = '1em Geist'
/** The longest the first render waits for that face: one that never loads must not hold the page. */
export const TEXT_FACE_WAIT_MS = 1000

/** The part of the document's font set that boot uses. */
export type BootFonts = Pick<FontFaceSet, 'load'>

/**
 * Settles once the text face has loaded, failed, or the wait is over. Laid
 * out before the face is there, the whole page would be measured and shaped
 * in fallback fonts first and all over again when the face arrives.
 */
export function loadTextFace(fonts: BootFonts | undefined, waitMs: number = TEXT_FACE_WAIT_MS): Promise<void> {
  if (!fonts) return Promise.resolve()
  return new Promise((resolve) => {
    const timer = setTimeout(resolve, waitMs)
    const done = () => {
      clearTimeout(timer)
      resolve()
    }
    try {
      fonts.load(TEXT_FACE).then(done, done)
    } catch {
      done()
    }
  })
}

/**
 * Draws nothing until the host has resolved the appearance, so the first
 * frame is never in the wrong palette, and until the text face has loaded.
 * The appearance question goes out first; the stores' first reads and the
 * face's load go out with it instead of after its answer, so the first
 * render finds the data there. The stores are made here, once, outside
 * React's render: a double render must never make a second service store
 * that could start the service on its own.
 */
export async function boot(
  element: HTMLElement,
  bridge: HostBridge = hostBridge(),
  slots?: ShellSlots,
  fonts: BootFonts | undefined = typeof document === 'undefined' ? undefined : document.fonts,
): Promise<Booted> {
  const asked = bootAppearance(bridge)
  const stores = createPageStores(bridge)
  const drops = createFileDropWatch(stores)
  const face = loadTextFace(fonts)
  const appearance = await asked
  await face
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
