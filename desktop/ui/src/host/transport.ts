// The one seam between the page and whatever hosts it. In the program this is
// the frozen `window.__ZORVANE__` the shell injects; tests and the scenario
// harness hand in their own.

export type EventHandler = (payload: unknown, raw: string) => void

export interface HostTransport {
  /** Sends `argsJson` verbatim as the named arguments; answers the reply's JSON text. */
  invokeJson(name: string, argsJson: string): Promise<string>
  /** Sends `body` as the whole raw request body; answers the reply's JSON text. */
  invokeBytes(name: string, body: Uint8Array): Promise<string>
  /** Resolves, once the host has taken the subscription, with the action that ends it. */
  listen(event: string, handler: EventHandler): Promise<() => void>
  /** The platform the host says it runs on: "windows", "macos" or "linux". */
  readonly platform: string
}

/** What the shell injects into our page. */
export interface InjectedHost {
  invoke(name: string, args?: Record<string, unknown> | Uint8Array): Promise<unknown>
  invokeRaw(name: string, args?: Record<string, unknown> | Uint8Array): Promise<string>
  invokeJson(name: string, argsJson: string): Promise<string>
  listen(event: string, handler: EventHandler): Promise<() => void>
  readonly platform: string
}

declare global {
  interface Window {
    __ZORVANE__?: InjectedHost
  }
}

/** The host rejects with its sentence; anything else is turned into one. */
export function errorText(reason: unknown): string {
  if (typeof reason === 'string') return reason
  if (reason instanceof Error) return reason.message
  if (reason === undefined || reason === null) return 'the host call failed'
  try {
    return typeof reason === 'object' ? JSON.stringify(reason) : String(reason)
  } catch {
    return String(reason)
  }
}

export function transportOf(host: InjectedHost): HostTransport {
  return {
    invokeJson: (name, argsJson) => host.invokeJson(name, argsJson),
    invokeBytes: (name, body) => host.invokeRaw(name, body),
    listen: (event, handler) => host.listen(event, handler),
    get platform() {
      return host.platform
    },
  }
}

const NO_HOST = 'the desktop host is not available to this page'

/** Refuses every call: the page was opened outside the program. */
export const absentTransport: HostTransport = {
  invokeJson: () => Promise.reject(NO_HOST),
  invokeBytes: () => Promise.reject(NO_HOST),
  listen: () => Promise.reject(NO_HOST),
  platform: '',
}

export function injectedTransport(scope: { __ZORVANE__?: InjectedHost } = globalThis as never): HostTransport {
  const host = scope.__ZORVANE__
  return host ? transportOf(host) : absentTransport
}
