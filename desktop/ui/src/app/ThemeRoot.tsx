import { createContext, useContext, useEffect, useLayoutEffect, useState, type ReactNode } from 'react'
import type { HostBridge } from '../host/bridge'
import type { Appearance } from '../host/types'

const AppearanceContext = createContext<Appearance | null>(null)

/** The appearance the host resolved, as the page draws it. */
export function useAppearance(): Appearance | null {
  return useContext(AppearanceContext)
}

/**
 * Puts the whole page into the palette the host resolves: the root class,
 * the native colour scheme, and no transitions during the switch. The user's
 * choice lives in the host; the page only follows it.
 */
export function applyAppearance(appearance: Appearance, doc: Document = document): void {
  const root = doc.documentElement
  if (root.classList.contains(appearance) && root.style.colorScheme === appearance) return
  const calm = doc.createElement('style')
  calm.textContent = '*,*::before,*::after{transition:none!important}'
  doc.head.appendChild(calm)
  setRoot(root, appearance)
  // Styles must be computed with transitions off before they come back.
  void getComputedStyle(root).opacity
  requestAnimationFrame(() => calm.remove())
}

function setRoot(root: HTMLElement, appearance: Appearance): void {
  root.classList.toggle('dark', appearance === 'dark')
  root.classList.toggle('light', appearance === 'light')
  root.style.colorScheme = appearance
}

/**
 * The palette to start in, set before anything is drawn. Nothing has a
 * style yet that could transition, so the guard and the forced restyle of
 * `applyAppearance` (a whole extra restyle of the first screen) are left out.
 */
export function startInAppearance(appearance: Appearance, doc: Document = document): void {
  setRoot(doc.documentElement, appearance)
}

export function ThemeRoot({
  bridge,
  initial,
  children,
}: {
  bridge: HostBridge
  initial: Appearance
  children: ReactNode
}) {
  const [appearance, setAppearance] = useState<Appearance>(initial)
  useEffect(() => {
    const life = new AbortController()
    bridge.onAppearanceResolved(
      (next) => {
        if (next === 'dark' || next === 'light') setAppearance(next)
      },
      { signal: life.signal },
    )
    return () => life.abort()
  }, [bridge])
  useLayoutEffect(() => applyAppearance(appearance), [appearance])
  return <AppearanceContext.Provider value={appearance}>{children}</AppearanceContext.Provider>
}
