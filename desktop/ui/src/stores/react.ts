import { useSyncExternalStore } from 'react'

interface Readable<S> {
  subscribe(listener: () => void): () => void
  getSnapshot(): S
}

/** The store's current state; the component redraws when it changes. */
export function useStoreState<S>(store: Readable<S>): S {
  return useSyncExternalStore(store.subscribe, store.getSnapshot, store.getSnapshot)
}
