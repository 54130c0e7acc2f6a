// What the update gate offers the header: the version of an update that is
// downloaded and ready, and the operation that installs it.
import { createContext, useContext } from "react";

export interface UpdateOffer {
  readyVersion: string | null;
  apply(): void;
}

const NO_UPDATE: UpdateOffer = { readyVersion: null, apply: () => {} };

const UpdateOfferContext = createContext<UpdateOffer>(NO_UPDATE);

export const UpdateOfferProvider = UpdateOfferContext.Provider;

export function useUpdateOffer(): UpdateOffer {
  return useContext(UpdateOfferContext);
}
