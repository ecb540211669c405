import { errorText, type EventHandler, type HostTransport } from './transport'

/**
 * Ends a host subscription. Calling it before the host has confirmed the
 * subscription ends it the moment the confirmation arrives; after it, no
 * handler call gets through, even one the host had already queued.
 */
export interface Subscription {
  (): void
  /** Settles once the subscription stands; rejects with the host's sentence when it cannot. */
  readonly ready: Promise<void>
  readonly active: boolean
}

export interface SubscribeOptions {
  /** The owner's lifetime: the subscription ends when it aborts. */
  signal?: AbortSignal
}

export function subscribe(
  transport: HostTransport,
  event: string,
  handler: EventHandler,
  options: SubscribeOptions = {},
): Subscription {
  let ended = false
  let unlisten: (() => void) | null = null
  const signal = options.signal

  const end = () => {
    if (ended) return
    ended = true
    signal?.removeEventListener('abort', end)
    const off = unlisten
    unlisten = null
    if (off) safely(off)
  }

  const guarded: EventHandler = (payload, raw) => {
    if (ended) return
    try {
      handler(payload, raw)
    } catch (e) {
      // One broken listener must not stop the host's delivery to the others.
      console.error(`a handler of ${event} failed: ${errorText(e)}`)
    }
  }

  let ready: Promise<void>
  if (signal?.aborted) {
    ended = true
    ready = Promise.reject('the subscription ended before it stood')
  } else {
    signal?.addEventListener('abort', end, { once: true })
    let listening: Promise<() => void>
    try {
      listening = transport.listen(event, guarded)
    } catch (e) {
      listening = Promise.reject(e)
    }
    ready = listening.then(
      (off) => {
        if (ended) {
          safely(off)
          throw 'the subscription ended before it stood'
        }
        unlisten = off
      },
      (reason) => {
        ended = true
        signal?.removeEventListener('abort', end)
        throw errorText(reason)
      },
    )
  }
  // Nobody has to wait for `ready`; a failed subscription is not an unhandled error.
  ready.catch(() => {})

  const sub = end as Subscription
  Object.defineProperty(sub, 'ready', { value: ready })
  Object.defineProperty(sub, 'active', { get: () => !ended })
  return sub
}

function safely(fn: () => void): void {
  try {
    fn()
  } catch {
    // the host has already dropped it
  }
}
