import { useSyncExternalStore } from 'react'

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
