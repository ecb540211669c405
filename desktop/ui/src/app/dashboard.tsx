// The screens that plug into the shell's footer and dialog slots.

import { useStoreState } from '../stores/react'
import { serverFlag, wantsQuibFlag } from '../stores/launchFlags'
import { serviceConnectedOf, siteNameOf } from '../model/site'
import { FooterStatus } from '../site/FooterStatus'
import { JoinSiteDialog } from '../site/JoinSiteDialog'
import { LeaveSiteDialog } from '../site/LeaveSiteDialog'
import type { ShellSlots } from './AppShell'
import { useShell, type ShellDialog } from './shellContext'

function Footer() {
  const { stores, host, platform, startService, openDialog } = useShell()
  const { status, statusFile, starting } = useStoreState(stores.serviceStatus)
  const { config } = useStoreState(stores.config)
  return (
    <FooterStatus
      service={status}
      status={statusFile}
      config={config}
      hostName={host.hostName}
      starting={starting}
      onStart={platform === 'macos' ? undefined : startService}
      onJoin={() => openDialog('join')}
    />
  )
}

function Dialogs({ open, close }: { open: ShellDialog | null; close: () => void }) {
  const { stores, platform, openDialog } = useShell()
  const { bridge } = stores
  const { statusFile } = useStoreState(stores.serviceStatus)
  const { config } = useStoreState(stores.config)
  const pair = useStoreState(stores.pairWatch)
  return (
    <>
      <JoinSiteDialog
        open={open === 'join'}
        bridge={bridge}
        server={pair.armed ? (serverFlag(pair.argv) ?? null) : null}
        wantsQuib={pair.armed && wantsQuibFlag(pair.argv)}
        serviceConnected={serviceConnectedOf(statusFile)}
        onClose={close}
      />
      <LeaveSiteDialog
        open={open === 'leave'}
        bridge={bridge}
        site={siteNameOf(config, statusFile)}
        onClose={close}
        onHold={() => stores.serviceStatus.hold()}
        serviceLeaves={platform !== 'windows'}
        onJoin={() => openDialog('join')}
      />
    </>
  )
}

export const dashboardSlots: ShellSlots = {
  footer: () => <Footer />,
  dialogs: (open, close) => <Dialogs open={open} close={close} />,
}
