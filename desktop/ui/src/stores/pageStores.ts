import { hostBridge, type HostBridge } from '../host/bridge'
import { AppStatesStore } from './appStatesStore'
import { ConfigStore } from './configStore'
import { DetailSectionsStore } from './detailSectionsStore'
import { LaunchFlagWatch, PAIR_FLAG, RESTART_PROMPT_FLAG } from './launchFlags'
import { LayoutStore } from './layoutStore'
import { ServiceStatusStore, type ServiceStatusOptions } from './serviceStatusStore'

/** The stores the application shell creates once and hands to the screens. */
export interface PageStores {
  bridge: HostBridge
  config: ConfigStore
  appStates: AppStatesStore
  serviceStatus: ServiceStatusStore
  layout: LayoutStore
  detailSections: DetailSectionsStore
  /** "--pair": opens the join dialog. */
  pairWatch: LaunchFlagWatch
  /** "--restart-prompt": opens the restart countdown. */
  restartPromptWatch: LaunchFlagWatch
  /** Tears every store down; the layout writes what is pending. */
  dispose(): void
}

export function createPageStores(bridge: HostBridge = hostBridge(), options: ServiceStatusOptions = {}): PageStores {
  const stores = {
    bridge,
    config: new ConfigStore(bridge),
    appStates: new AppStatesStore(bridge),
    serviceStatus: new ServiceStatusStore(bridge, options),
    layout: new LayoutStore(bridge),
    detailSections: new DetailSectionsStore(bridge),
    pairWatch: new LaunchFlagWatch(bridge, PAIR_FLAG),
    restartPromptWatch: new LaunchFlagWatch(bridge, RESTART_PROMPT_FLAG),
  }
  return {
    ...stores,
    dispose() {
      for (const store of [
        stores.config,
        stores.appStates,
        stores.serviceStatus,
        stores.layout,
        stores.detailSections,
        stores.pairWatch,
        stores.restartPromptWatch,
      ]) {
        store.dispose()
      }
    },
  }
}
