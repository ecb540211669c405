import { useRef, useSyncExternalStore } from 'react'

interface Readable<S> {
  subscribe(listener: () => void): () => void
  getSnapshot(): S
}

/** The store's current state; the component redraws when it changes. */
export function useStoreState<S>(store: Readable<S>): S {
  return useSyncExternalStore(store.subscribe, store.getSnapshot, store.getSnapshot)
}

/**
 * One field of the store's state; the component redraws only when that
 * field changes, not on every change of the others (the service query
 * brings a new status every 15 s that most readers never look at).
 */
export function useStoreField<S, K extends keyof S>(store: Readable<S>, key: K): S[K] {
  const field = () => store.getSnapshot()[key]
  return useSyncExternalStore(store.subscribe, field, field)
}

/**
 * A part of the store's state picked by `select`; the component redraws only
 * when `same` finds the newly picked part different from the one it last
 * drew, so an answer that brings a new record with the same meaning costs
 * no render.
 */
export function useStoreSelection<S, T>(store: Readable<S>, select: (state: S) => T, same: (a: T, b: T) => boolean): T {
  const kept = useRef<{ value: T } | null>(null)
  const pick = () => {
    const next = select(store.getSnapshot())
    if (kept.current && (kept.current.value === next || same(kept.current.value, next))) return kept.current.value
    kept.current = { value: next }
    return next
  }
  return useSyncExternalStore(store.subscribe, pick, pick)
}
