import { useCallback, useEffect, useState } from 'react'
import type { HostBridge } from '../host/bridge'
import { errorText } from '../host/transport'
import type { ConfirmRequest } from '../app/ConfirmDialog'
import { toastFailure, toastSuccess } from '../app/toasts'
import { runAgentMode } from '../stores/agentRuns'
import { joinLabels, QUIB_REFRESH_MS } from './quib'

export interface QuibFlows {
  pending: boolean
  /** Grows with each confirmed turn-off. */
  turnedOff: number
  turnOn(): void
  turnOff(): void
}

/**
 * The integration's switch as the page owns it for its whole life: asking a
 * site admin, waiting for the grant, turning it off, and the toasts of the
 * host's tool changes.
 */
export function useQuibFlows(
  bridge: HostBridge,
  confirm: (request: ConfirmRequest) => void,
  siteName: string,
  hostName: string | null,
): QuibFlows {
  const [pending, setPending] = useState(false)
  const [turnedOff, setTurnedOff] = useState(0)

  useEffect(
    () =>
      bridge.onToolsSynced((report) => {
        const added = Array.isArray(report?.added) ? report.added : []
        if (added.length > 0)
          toastSuccess('quib is in your ai tools', { description: `added to ${joinLabels(added)}. restart them to see it.` })
        for (const f of Array.isArray(report?.failed) ? report.failed : [])
          toastFailure(f.action === 'remove' ? `could not remove quib from ${f.label}` : `could not add quib to ${f.label}`, f.error)
      }),
    [bridge],
  )

  useEffect(() => {
    if (!pending) return
    let live = true
    const check = () => {
      bridge.fleetState().then(
        (f) => {
          if (!live || f?.granted !== true) return
          live = false
          setPending(false)
          toastSuccess('quib mcp is on', { id: 'quib-mcp-on', description: 'restart your ai tools to load its tools.' })
        },
        () => {},
      )
    }
    check()
    const timer = setInterval(check, QUIB_REFRESH_MS)
    window.addEventListener('focus', check)
    return () => {
      live = false
      clearInterval(timer)
      window.removeEventListener('focus', check)
    }
  }, [pending, bridge])

  const turnOn = useCallback(() => {
    void (async () => {
      let labels: string[] = []
      try {
        const tools = await bridge.quibTools()
        labels = Array.isArray(tools) ? tools.filter((t) => t.found).map((t) => t.label) : []
      } catch {
        labels = []
      }
      const tools = labels.length > 0 ? ` (${joinLabels(labels)})` : ''
      confirm({
        title: 'turn on quib mcp?',
        description: `ai tools on this computer${tools} get quib's tools and can act on other machines in ${siteName || 'your site'}. a site admin sets how far and on which machines. the admin panel opens at this machine for that.`,
        confirmLabel: 'open admin panel',
        onConfirm: () => {
          bridge.fleetState().then(
            (f) => {
              const url = f?.adminUrl ?? ''
              if (url === '') {
                toastFailure('could not open the admin panel', 'zorvane has not heard from the server yet.')
                return
              }
              setPending(true)
              bridge.openExternalUrl(url).catch((e) => toastFailure('could not open the admin panel', e))
            },
            (e) => toastFailure('could not open the admin panel', e),
          )
        },
      })
    })()
  }, [bridge, confirm, siteName])

  const turnOff = useCallback(() => {
    confirm({
      title: 'turn off quib mcp?',
      description: `${hostName || 'this machine'} stops acting on other machines. ai tools on this computer keep quib, which then says it is off. a site admin can turn it back on.`,
      confirmLabel: 'turn off',
      destructive: true,
      onConfirm: () => {
        setPending(false)
        void (async () => {
          try {
            await bridge.quibHoldOff()
            setTurnedOff((n) => n + 1)
            await runAgentMode('quib-off', { bridge })
          } catch (e) {
            toastFailure('could not turn off quib mcp', errorText(e))
          }
        })()
      },
    })
  }, [bridge, confirm, hostName])

  return { pending, turnedOff, turnOn, turnOff }
}
